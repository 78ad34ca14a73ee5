// The access-list window: the ban list, the allow list and the two admission switches,
// which the connection handling reads through AccessPolicy whether the window is shown
// or not.
#pragma once

#include "HubInterfaces.h"

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace murmelo::hub {

// The look both hub windows share.
QFont WindowFont();
void MakeFlat(QPushButton* button);
// A lowered one-pixel panel, as the windows' frames are drawn.
void MakeBevelled(QFrame* frame);
// A named check box at its place, with the text `utf8`.
QCheckBox* NewCheckBox(const char* name, const char* utf8, QWidget* parent, QRect geometry,
                       bool checked);
// A sunken horizontal line between groups of controls.
QFrame* NewRule(const char* name, QWidget* parent, QRect geometry);

// A one-line question: OK gives the edited text, Cancel the text it started with.
class InputBox final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 255;

    InputBox(QWidget* parent, const QString& caption, const QString& prompt,
             const QString& initial);

    static QString ask(QWidget* parent, const QString& caption, const QString& prompt,
                       const QString& initial);

    QLabel* prompt;
    QLineEdit* edit;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

class TfrmBan final : public QDialog, public AccessPolicy {
    Q_OBJECT
public:
    explicit TfrmBan(QWidget* parent = nullptr);
    ~TfrmBan() override;

    // AccessPolicy.
    bool cbRejectConn() const override;
    bool cbAntiFlood() const override;
    int IndexOfBanned(std::string_view address) const override;
    int IndexOfAllowed(std::string_view address) const override;
    void AddBanned(std::string_view address) override;

    const std::vector<std::string>& BanList() const { return BanList_; }
    const std::vector<std::string>& AllowList() const { return AllowList_; }

    // The lists by the index of their tab.
    static constexpr int kBanned = 0;
    static constexpr int kAllowed = 1;
    // The lists and switches as a saved state gives them, before anything reads them.
    void Restore(std::vector<std::string> banned, std::vector<std::string> allowed, bool rejectConn,
                 bool antiFlood);
    // The window's own add and delete, for whoever edits a list from outside: the list box
    // follows when it shows that list.
    void AppendEntry(int list, std::string text);
    void RemoveEntry(int list, int row);
    // An edit's input box is open: its position must not move under it.
    bool editing() const { return editing_; }

    QGroupBox* gbConnPolice;
    QTabWidget* tcBan;
    QListWidget* lbItemsList;
    QToolButton* btnAdd;
    QToolButton* btnDel;
    QToolButton* btnEdit;
    QToolButton* btnClear;
    QGroupBox* gbConnParams;
    // The two switches; their object names are "cbRejectConn" and "cbAntiFlood".
    QCheckBox* rejectConnBox;
    QCheckBox* antiFloodBox;
    QFrame* Bevel1;
    QPushButton* btnExit;

signals:
    // A list or a switch has changed.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    bool FormKeyDown(int key);
    void tcBanChange();
    void btnClick(QObject* sender);
    void btnExitClick();
    bool lbItemsListKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void lbItemsListDblClick();

    // The list of the selected tab.
    std::vector<std::string>& target();
    int selected() const;
    void select(int row);
    void ShowList();
    void Add();
    void Delete();
    void Edit();
    void Clear();

    std::vector<std::string>& list(int index);

    std::vector<std::string> BanList_;
    std::vector<std::string> AllowList_;
    bool editing_ = false;
};

} // namespace murmelo::hub

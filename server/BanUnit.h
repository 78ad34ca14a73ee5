// The access-list window: shows and edits the ban list, the allow list and the two
// admission switches of the operator layer, which the connection handling reads whether
// the window is shown or not. A change made elsewhere shows at once.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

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

class AccessLists;

class TfrmBan final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBan(AccessLists& lists, QWidget* parent = nullptr);
    ~TfrmBan() override;

    AccessLists& lists() const { return lists_; }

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

    int selected() const;
    void select(int row);
    void ShowList();
    void Add();
    void Delete();
    void Edit();
    void Clear();
    // The list box follows the lists.
    void followLists();
    bool shows(int list) const;

    AccessLists& lists_;
};

} // namespace murmelo::hub

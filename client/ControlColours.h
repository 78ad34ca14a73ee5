// The colours of the main window's controls and of its drawing, 0x00BBGGRR or system
// colours, with the rules that tie some of them together: the nick box and the skin box
// take the right panel's background; the window's font colour is the skin box's, and that
// of stAbout until stAbout is given one of its own.
#pragma once

#include "Colors.h"

#include <QHash>

#include <cstdint>
#include <vector>

class QWidget;

namespace murmelo::desk {

class ChatListBox;

// The colours a skin sets, in the order of its file's keys.
struct Look {
    std::int32_t chat;        // lbChat's background
    std::int32_t chatText;    // the text of every transcript line
    std::int32_t users;       // lbUserList's background
    std::int32_t usersText;   // lbUserList's font colour
    std::int32_t input;       // edChat's background
    std::int32_t inputText;   // edChat's text
    std::int32_t mainText;    // the window's font colour, the captions' and cbPrivate's
    std::int32_t rightPanel;  // pnStatus
    std::int32_t bottomPanel; // pnType
    std::int32_t server;      // the server user's colour
    std::int32_t privRecv;    // PrivRecvHL
    std::int32_t privSend;    // PrivSendHL
};

// The built-in look, "Обычный".
inline constexpr Look kBuiltInLook{clWindow,  clBlack,      clWindow, clWindowText,
                                   clWindow,  clWindowText, clMaroon, clMoneyGreen,
                                   clSkyBlue, clGray,       0x7DF57D, 0x7D7DFF};

class ControlColours {
public:
    // The controls the rules and the looks name, handed over once the window has made them.
    struct Controls {
        QWidget* window = nullptr;
        ChatListBox* chat = nullptr;
        QWidget* users = nullptr;
        QWidget* input = nullptr;
        QWidget* rightPanel = nullptr;
        QWidget* bottomPanel = nullptr;
        QWidget* nickBox = nullptr;
        QWidget* skinBox = nullptr;
        QWidget* about = nullptr;
        std::vector<QWidget*> captions; // the labels and cbPrivate: the look's main text
        std::int32_t* serverColour = nullptr;
    };
    void attach(Controls controls) { controls_ = std::move(controls); }

    void SetColor(QWidget* control, std::int32_t colour);
    void SetFontColor(QWidget* control, std::int32_t colour);
    std::int32_t Color(const QWidget* control) const;
    std::int32_t FontColor(const QWidget* control) const;

    // Sets every colour of a look, each where it belongs. A skin's main text colour is also
    // stAbout's; the built-in look leaves stAbout's as it is.
    void applyLook(const Look& look, bool aboutToo);

    // The backgrounds of the nick on private lines received and sent.
    std::int32_t PrivRecvHL = kBuiltInLook.privRecv;
    std::int32_t PrivSendHL = kBuiltInLook.privSend;

private:
    Controls controls_;
    bool aboutOwnColour_ = false;
    QHash<const QWidget*, std::int32_t> colours_;
    QHash<const QWidget*, std::int32_t> fontColours_;
};

} // namespace murmelo::desk

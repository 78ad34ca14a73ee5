/*
 * Records a background and a font colour for each control and pushes them into the Qt widgets,
 * through the palette or, for the chat list, through its own setter or a repaint. The setters
 * store the raw value before converting it, so the getters give back what was set, system colours
 * included, and not what a palette shows. A control without a value of its own is answered for in
 * the getters by a default or by the control it follows. applyLook sends a whole look through the
 * same setters, so attach has to come first.
 */
#include "ControlColours.h"

#include "DeskWidgets.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace murmelo::desk {

namespace {

void applyBackground(QWidget* control, const QColor& colour) {
    if (auto* chat = qobject_cast<ChatListBox*>(control)) {
        chat->setBackgroundColour(colour);
        return;
    }
    QPalette palette = control->palette();
    // No colour group is named, so each role is set for active, inactive and disabled alike. Three
    // roles are needed because widgets differ in the one they fill their background from.
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Button, colour);
    control->setPalette(palette);
    control->update();
}

void applyText(QWidget* control, const QColor& colour) {
    QPalette palette = control->palette();
    // The disabled group is left out, so a disabled label or button keeps its greyed text.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    // Disabled boxes (while connected) still show what they hold, in grey text.
    if (qobject_cast<QLineEdit*>(control))
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    control->setPalette(palette);
    control->update();
}

} // namespace

void ControlColours::SetColor(QWidget* control, std::int32_t colour) {
    if (!control)
        return;
    colours_.insert(control, colour);
    const QColor qt = TColorToQColor(colour);
    // The window's own colour is only recorded: a palette set on it would be inherited by its
    // children.
    if (control != controls_.window)
        applyBackground(control, qt);
    // The followers are painted but not entered in colours_, so Color() goes on deriving their
    // value from the panel.
    if (control == controls_.rightPanel)
        for (QWidget* follower : {controls_.nickBox, controls_.skinBox})
            if (follower)
                applyBackground(follower, qt);
    if (control == controls_.users || control == controls_.chat)
        control->update();
}

void ControlColours::SetFontColor(QWidget* control, std::int32_t colour) {
    if (!control)
        return;
    fontColours_.insert(control, colour);
    const QColor qt = TColorToQColor(colour);
    // Captions are not reached from here, which is why applyLook sets each of them itself.
    if (control == controls_.window) {
        if (controls_.skinBox)
            applyText(controls_.skinBox, qt);
        if (controls_.about && !aboutOwnColour_)
            applyText(controls_.about, qt);
        return;
    }
    // Nothing here resets this flag, so after a skin has coloured stAbout, a later look with
    // aboutToo false leaves it alone.
    if (control == controls_.about)
        aboutOwnColour_ = true;
    if (control == controls_.chat) {
        // The transcript's drawing reads it.
        control->update();
        return;
    }
    applyText(control, qt);
}

std::int32_t ControlColours::Color(const QWidget* control) const {
    if ((control == controls_.nickBox || control == controls_.skinBox) &&
        !colours_.contains(control))
        return colours_.value(controls_.rightPanel, clMoneyGreen);
    if (control == controls_.chat || control == controls_.users)
        return colours_.value(control, clWhite);
    return colours_.value(control, clBtnFace);
}

std::int32_t ControlColours::FontColor(const QWidget* control) const {
    if ((control == controls_.skinBox || (control == controls_.about && !aboutOwnColour_)) &&
        !fontColours_.contains(control))
        return fontColours_.value(controls_.window, clWindowText);
    if (control == controls_.chat)
        return fontColours_.value(control, clBlack);
    return fontColours_.value(control, clWindowText);
}

void ControlColours::applyLook(const Look& look, bool aboutToo) {
    SetColor(controls_.chat, look.chat);
    SetFontColor(controls_.chat, look.chatText);
    SetColor(controls_.users, look.users);
    SetFontColor(controls_.users, look.usersText);
    SetColor(controls_.input, look.input);
    SetFontColor(controls_.input, look.inputText);
    SetFontColor(controls_.window, look.mainText);
    for (QWidget* caption : controls_.captions)
        SetFontColor(caption, look.mainText);
    if (aboutToo)
        SetFontColor(controls_.about, look.mainText);
    SetColor(controls_.rightPanel, look.rightPanel);
    SetColor(controls_.bottomPanel, look.bottomPanel);
    if (controls_.serverColour)
        *controls_.serverColour = look.server;
    PrivRecvHL = look.privRecv;
    PrivSendHL = look.privSend;
}

} // namespace murmelo::desk

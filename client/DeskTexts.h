// Every text the main window shows or writes, in one place. UTF-8 here, but for the
// conversation's phrases, which are Windows-1251 bytes as they stand in the transcript.
#pragma once

#include "Cp1251.h"

#include <array>
#include <string_view>

namespace murmelo::desk::texts {

inline constexpr const char* kCaption = "Murmelo";
inline constexpr const char* kCredit = "Murmelo — чат локальной сети";
inline constexpr const char* kVersionPrefix = " - Version: ";

inline constexpr const char* kHintConnect = "Соединиться с сервером";
inline constexpr const char* kHintDisconnect = "Разорвать связь";
inline constexpr const char* kHintSend = "Послать сообщение";
inline constexpr const char* kHintClNick = "Выбрать цвет псевдонима";
inline constexpr const char* kHintAvatar = "Выбрать аватар";
inline constexpr const char* kHintPort = "Порт сервера";
inline constexpr const char* kHintAddress = "Адрес сервера";
inline constexpr const char* kHintNick = "Ник (псевдоним)";
inline constexpr const char* kHintUserList = "Список подключенных пользователей";
inline constexpr const char* kHintPrivate = "Послать частное сообщение";
inline constexpr const char* kHintSkin = "Выбор скина";

inline constexpr const char* kLabelPort = "Порт";
inline constexpr const char* kLabelAddress = "Адрес сервера";
inline constexpr const char* kLabelUsers = "Пользователи";
inline constexpr const char* kLabelNick = "Псевдоним";
inline constexpr const char* kLabelSkin = "Скин";
inline constexpr const char* kPrivate = "Приват";
inline constexpr const char* kDefaultSkin = "Обычный";

inline constexpr const char* kEmptyNick = "Ник не должен быть пустым!";
inline constexpr const char* kEmptyNickCaption = "Ошибка!";

// The conversation's own texts, held as Windows-1251 bytes from compile time on.
template <protocol::Cp1251Literal Text> inline constexpr std::string_view kCp1251 = Text.view();

inline constexpr std::string_view kServerVersion = kCp1251<"Версия сервера: ">;
// After the beginning of a line too long to keep whole.
inline constexpr std::string_view kCutMark = kCp1251<"… [обрезано]">;

inline constexpr std::array<std::string_view, 10> kArrivalPhrases = {
    kCp1251<" пришёл в чат...">,
    kCp1251<" почтил нас своим присутствием...">,
    kCp1251<" подключился...">,
    kCp1251<" online... .  .   .">,
    kCp1251<" на проводе.">,
    kCp1251<" снова с нами.">,
    kCp1251<" пришёл!">,
    kCp1251<" зашёл на огонёк.">,
    kCp1251<" вступил в наши ряды.">,
    kCp1251<" подключается к беседе.">,
};

inline constexpr std::array<std::string_view, 15> kDeparturePhrases = {
    kCp1251<" покинул нас...">,
    kCp1251<" ушёл непопрощавшись.">,
    kCp1251<" смылся.">,
    kCp1251<" вместе с кораблем пошел ко дну.">,
    kCp1251<" теперь в лучших краях.">,
    kCp1251<" пошёл подышать свежим воздухом.">,
    kCp1251<" опять не с нами...">,
    kCp1251<" надел шинель, пошёл домой.">,
    kCp1251<" пропал без вести.">,
    kCp1251<" что опять повреждение на трассе?">,
    kCp1251<" в чужом краю и в городе чужом.">,
    kCp1251<" геройски погиб.">,
    kCp1251<" ушёл от суеты мирской.">,
    kCp1251<" пошел, зажмурясь, по стране.">,
    kCp1251<" получил 9 грамм.">,
};

// The look: skins and the splash window.
inline constexpr const char* kUnknownSkin = "unknown";
inline constexpr const char* kSkinAuthor = " Автор: ";
inline constexpr const char* kSkinVersion = " Версия: ";
inline constexpr const char* kBuiltInLook = "Скин по умолчанию";
inline constexpr const char* kSplashTitle = "Murmelo Client v.0.3a";
inline constexpr const char* kSplashCredit = "Сделано командой Murmelo";

// Notifications and the history.
inline constexpr const char* kNotifyAppName = "Murmelo";
inline constexpr const char* kNotifyShowWindow = "Показать";
inline constexpr const char* kOpenHistory = "Открыть историю";
inline constexpr const char* kHistoryPrivate = "[приват]";

// The tray icon: its menu ("Показать" as in the notifications) and the unread lines.
inline constexpr const char* kTrayQuit = "Выход";
inline constexpr const char* kUnreadOne = " новое: ";
inline constexpr const char* kUnreadMany = " новых: ";
inline constexpr const char* kUnreadPrivate = " (приват)";

} // namespace murmelo::desk::texts

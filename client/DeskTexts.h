// Every text the main window shows or writes, in one place. UTF-8 here; the conversation
// takes the phrases as Windows-1251 bytes.
#pragma once

#include <array>
#include <string>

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

inline constexpr const char* kServerVersion = "Версия сервера: ";

inline constexpr std::array<const char*, 10> kArrivalPhrases = {
    " пришёл в чат...",
    " почтил нас своим присутствием...",
    " подключился...",
    " online... .  .   .",
    " на проводе.",
    " снова с нами.",
    " пришёл!",
    " зашёл на огонёк.",
    " вступил в наши ряды.",
    " подключается к беседе.",
};

inline constexpr std::array<const char*, 15> kDeparturePhrases = {
    " покинул нас...",
    " ушёл непопрощавшись.",
    " смылся.",
    " вместе с кораблем пошел ко дну.",
    " теперь в лучших краях.",
    " пошёл подышать свежим воздухом.",
    " опять не с нами...",
    " надел шинель, пошёл домой.",
    " пропал без вести.",
    " что опять повреждение на трассе?",
    " в чужом краю и в городе чужом.",
    " геройски погиб.",
    " ушёл от суеты мирской.",
    " пошел, зажмурясь, по стране.",
    " получил 9 грамм.",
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

// The same texts as Windows-1251 bytes.
const std::array<std::string, 10>& ArrivalPhrases();
const std::array<std::string, 15>& DeparturePhrases();
const std::string& ServerVersionBytes();

} // namespace murmelo::desk::texts

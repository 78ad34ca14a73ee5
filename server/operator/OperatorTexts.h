// Every text the hub's operator layer logs, answers or prints, in one place (the windows'
// own are in WindowTexts.h). UTF-8 here; what crosses into the connection handling is
// Windows-1251.
#pragma once

#include "Text.h"

#include <QString>

#include <cerrno>
#include <system_error>

namespace murmelo::hub {

// The texts are UTF-8 literals.
using platform::T;

// Text that came from the network, made safe for a terminal or a journal that reads it:
// a control character in a nick must not act as a command there.
inline QString Printable(QString text) {
    // The loop changes the by-value copy, so the caller keeps its own string. One character
    // replaces one character: an escape sequence such as ESC [2J comes out as ?[2J, plain text
    // without effect. Line feeds, carriage returns and tabs are control characters too, so a text
    // with a line break in it stays one line; LogBook::Log therefore adds its own line feed after
    // this call, not before. Surrogate halves have another category and pass through, which keeps
    // characters beyond 16 bits whole.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

} // namespace murmelo::hub

namespace murmelo::hub::labels {

inline constexpr char kAppTitle[] = "Murmelo Server";
inline constexpr char kVersion[] = "0.3a";

// The command line.
inline constexpr char kCmdDescription[] = "Сервер чата Murmelo для локальной сети.";
// Adjacent literals are joined with nothing between them, so the space at the end of a piece is
// part of the sentence.
inline constexpr char kCmdPort[] =
    "Сразу запустить сервер на порту N; строки лога выводятся также в stdout, а без дисплея "
    "хаб работает без окна.";
// The path named here is the fallback; with XDG_CONFIG_HOME set, the default file lies under that
// folder instead.
inline constexpr char kCmdState[] =
    "Файл состояния (списки IP и переключатели) вместо ~/.config/murmelo/hub.ini.";
inline constexpr char kCmdWeb[] =
    "Веб-чат на порту N: страница для браузеров (0 — выключен); важнее [Web] Port в hub.ini.";
// Zero is a valid answer for the web port because it means off. The hub's own port has no such
// value, and kListenBadPort starts its range at 1.
inline constexpr char kCmdBadWebPort[] = "Неверный порт веб-чата: %1 (0 — выключен, или 1-65535)";
inline constexpr char kCmdNoWindows[] = "Программа окон хаба %1 не запускается: %2";

// The names of the console's fields and switches, which "ctl status" shows too.
inline constexpr char kPortLabel[] = "Порт:";
// The field labels carry their colon in the text, while the switch names below have none.
inline constexpr char kStateLabel[] = "Состояние:";
inline constexpr char kClientCountLabel[] = "Число клиентов:";
inline constexpr char kWebLabel[] = "Веб-чат:";
inline constexpr char kRejectConn[] = "Запрет подключений";
inline constexpr char kAntiFlood[] = "Анти-флуд";

// States shown in statusState.
inline constexpr char kStateStopped[] = "Остановлен";
inline constexpr char kStateRunning[] = "Запущен";
inline constexpr char kStateBan[] = "Бан";

// Log lines.
inline constexpr char kLogLoaded[] = " загружен...";
inline constexpr char kLogVersion[] = " v.";
// Ends in a space because the port follows directly; the texts with %1 are filled through
// QString::arg instead.
inline constexpr char kLogStarted[] = "Сервер запущен на порту ";
inline constexpr char kLogStartError[] = "Ошибка в процессе запуска";
inline constexpr char kLogStopError[] = "Ошибка в процессе останова";
inline constexpr char kLogStopped[] = "Сервер остановлен";
inline constexpr char kLogBanned[] = "Забанен клиент с IP ";
// Opens what kLogNickEnd closes: around the nick Anna the two give (Nick: "Anna").
inline constexpr char kLogNick[] = "(Nick: \"";
inline constexpr char kLogNickEnd[] = "\")";
inline constexpr char kLogListenFailed[] = "Не удалось запустить сервер на порту %1: %2";
// The port stands in two places. QString::arg fills every occurrence of the lowest marker at once,
// so the port goes in as the first argument and the host as the second.
inline constexpr char kLogWebStarted[] = "Веб-чат запущен на порту %1: http://%2:%1/";
inline constexpr char kLogWebListenFailed[] = "Не удалось запустить веб-чат на порту %1: %2";
// The listen reasons are in lower case and without a full stop, so that they can stand after the
// colon of kLogListenFailed.
inline constexpr char kListenBadPort[] = "это не номер порта (1-65535)";
inline constexpr char kListenPortBusy[] = "порт занят";
inline constexpr char kListenNoAccess[] = "нет прав на этот порт";
// Standard output only.
inline constexpr char kLogStdoutDropped[] = "Пропущено строк лога (вывод не успевал): ";

// The state file.
inline constexpr char kLogStateUnreadable[] = "Не удалось прочитать файл состояния %1";
inline constexpr char kLogStateSkipped[] = "Файл состояния %1: пропущены строки %2";
inline constexpr char kLogStateUnwritable[] =
    "Не удалось записать файл состояния %1 (%2); изменения действуют до выхода";
// Why a write failed.
inline constexpr char kReasonNotReadAtStart[] = "он не прочитан при запуске";
// "Его" refers to the file named by the sentence around it, so this reason cannot stand alone.
// FileErrorText has no case that returns it; code that fails to make the folder has to choose it
// itself.
inline constexpr char kReasonNoFolder[] = "не создаётся его каталог";
inline constexpr char kReasonNoSpace[] = "нет места на диске";
inline constexpr char kReasonQuota[] = "превышена квота";
inline constexpr char kReasonTooLarge[] = "превышен предел размера файла";
inline constexpr char kReasonNoAccess[] = "нет прав на запись";
inline constexpr char kReasonReadOnly[] = "файловая система только для чтения";
inline constexpr char kReasonIsFolder[] = "на его месте каталог";
inline constexpr char kReasonInput[] = "ошибка ввода-вывода";

// The control socket of a running hub.
inline constexpr char kLogControlUnsafe[] =
    "Управляющий сокет не создан: каталог %1 не только для владельца";
inline constexpr char kLogControlFailed[] = "Управляющий сокет %1 не создан: %2";
inline constexpr char kLogControlStranger[] =
    "Управляющий сокет: отказано процессу пользователя с UID %1";

// "murmelo_hub ctl": its help and answers.
inline constexpr char kCtlDescription[] =
    "Команда для работающего хаба: murmelo_hub ctl [--port N] КОМАНДА [АРГУМЕНТЫ]\n"
    "  status                      состояние, порт, число клиентов, веб-чат, переключатели\n"
    "  users                       ники и IP подключённых клиентов; третий столбец: построчно\n"
    "                              (клиент с построчным обменом, FRAMED) или веб (из браузера)\n"
    "  ban НИК|IP                  отключить и запретить IP\n"
    "  unban IP                    убрать IP из списка запрета\n"
    "  allow add|remove IP         список разрешённых IP\n"
    "  restrict on|off             запрет подключений не из списка разрешённых\n"
    "  antiflood on|off            анти-флуд\n"
    "  stop                        остановить сервер\n"
    "  log [N]                     последние N строк лога (10)\n"
    "Ник, начинающийся с \"-\", пишется после \"--\".\n"
    "Коды выхода: 0 выполнено, 1 отказ (также когда хаб не отвечает, останавливается или не\n"
    "принимает ваши команды), 2 хаб не запущен.";
inline constexpr char kCtlHelp[] = "Показать эту справку.";
inline constexpr char kCtlPort[] = "Хаб на порту N (нужно, когда их запущено несколько).";
inline constexpr char kCtlNoCommand[] = "Не задана команда; murmelo_hub ctl --help";
inline constexpr char kCtlUnknown[] = "Неизвестная команда: %1";
// The second marker takes a fragment such as kCtlNoArguments or kCtlNickOrAddress, which is why
// those begin without a verb.
inline constexpr char kCtlUsage[] = "Команда %1: нужно %2";
inline constexpr char kCtlNoArguments[] = "без аргументов";
inline constexpr char kCtlNickOrAddress[] = "НИК или IP";
inline constexpr char kCtlNotAddress[] = "Не IP-адрес (четыре числа через точку): %1";
inline constexpr char kCtlBadPort[] = "Неверный порт: %1";
inline constexpr char kCtlBadCount[] = "Неверное число строк: %1";
inline constexpr char kCtlBadRequest[] = "Неверный запрос";
inline constexpr char kCtlNoHub[] = "Хаб не запущен";
inline constexpr char kCtlNoHubOnPort[] = "Хаб на порту %1 не запущен";
inline constexpr char kCtlNoAnswer[] = "Хаб на порту %1 не отвечает";
inline constexpr char kCtlSeveral[] = "Запущено несколько хабов (порты %1): укажите --port N";
inline constexpr char kCtlNoNick[] = "Нет клиента с ником %1";
// A nick may itself contain "%2". Filling both markers in one call, arg(nick, ip), leaves it
// alone; chained calls would put the address inside the nick.
inline constexpr char kCtlBannedNick[] = "Забанен %1 (IP %2)";
// With the number after a colon the noun keeps one form; before the noun, 1, 2 and 5 would each
// need a different ending in Russian.
inline constexpr char kCtlBannedAddress[] = "IP %1 в списке запрета; отключено клиентов: %2";
inline constexpr char kCtlUnbanned[] = "IP %1 убран из списка запрета";
inline constexpr char kCtlNotBanned[] = "IP %1 нет в списке запрета";
inline constexpr char kCtlAllowed[] = "IP %1 в списке разрешённых";
inline constexpr char kCtlAlreadyAllowed[] = "IP %1 уже в списке разрешённых";
inline constexpr char kCtlDisallowed[] = "IP %1 убран из списка разрешённых";
inline constexpr char kCtlNotAllowed[] = "IP %1 нет в списке разрешённых";
inline constexpr char kCtlNotRunning[] = "Сервер не запущен";
// The third column of "ctl users".
inline constexpr char kCtlFramed[] = "построчно";
inline constexpr char kCtlWeb[] = "веб";
// The web desk's line of "ctl status".
inline constexpr char kCtlWebPort[] = "порт %1";
inline constexpr char kCtlWebClosed[] = "порт %1 не открыт";
inline constexpr char kCtlOn[] = "вкл";
inline constexpr char kCtlOff[] = "выкл";
inline constexpr char kCtlNeither[] =
    "%1: не IP-адрес (четыре числа от 0 до 255 через точку) и не ник подключённого клиента";
// The answer's counterpart to kLogStateUnwritable: the command has taken effect in memory, and
// what is lost at exit is the change.
inline constexpr char kCtlNotSaved[] =
    "Изменение не записано в файл состояния %1 (%2); оно действует до выхода хаба";
inline constexpr char kCtlStopping[] = "Хаб на порту %1 останавливается";
inline constexpr char kCtlNoAccess[] =
    "Хаб на порту %1 не принимает ваши команды: нет прав на сокет %2";
inline constexpr char kCtlOwnUserOnly[] = "Хаб принимает команды только от своего пользователя";
inline constexpr char kCtlUnsafeFolder[] =
    "Каталог %1 не принадлежит вам: команды туда не отправляются";
// This text and kCtlStranger promise that nothing was sent, so they fit a refusal made before the
// first byte of the command is written.
inline constexpr char kCtlUnsafeSocket[] = "Сокет %1 не принадлежит вам: команда не отправлена";
inline constexpr char kCtlStranger[] =
    "На сокете %1 отвечает процесс другого пользователя: команда не отправлена";

} // namespace murmelo::hub::labels

namespace murmelo::hub {

// Why a file could not be written, in the programs' language where the cause is a usual one.
inline QString FileErrorText(std::error_code error) {
    // The number alone is compared, not the error's category, so the error has to carry an errno
    // value. Callers test for success first, as LogBook::Save does: value 0 would reach the
    // default branch and give a message instead of an empty string.
    switch (error.value()) {
    case ENOSPC:
        return T(labels::kReasonNoSpace);
    case EDQUOT:
        return T(labels::kReasonQuota);
    case EFBIG:
        return T(labels::kReasonTooLarge);
    // EACCES usually comes from permission bits, EPERM from rules beyond them, such as an
    // immutable file; for the reader both mean the same.
    case EACCES:
    case EPERM:
        return T(labels::kReasonNoAccess);
    // Kept apart from the missing rights above, since changing the file's permissions does not
    // help on a read-only mount.
    case EROFS:
        return T(labels::kReasonReadOnly);
    case EISDIR:
        return T(labels::kReasonIsFolder);
    case EIO:
        return T(labels::kReasonInput);
    default:
        // The system's own wording, in the encoding and language of the process's locale, so it
        // may not be Russian. ENOENT, for one, has no case above and ends here.
        return QString::fromLocal8Bit(error.message());
    }
}

} // namespace murmelo::hub

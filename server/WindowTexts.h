// Every text the hub's windows show or log themselves, in one place. UTF-8 here; the windows turn
// them into QString, and what crosses into the connection handling is Windows-1251.
#pragma once

namespace murmelo::hub::labels {

inline constexpr char kAppTitle[] = "Murmelo Server";
inline constexpr char kVersion[] = "0.3a";

// The command line.
inline constexpr char kCmdDescription[] = "Сервер чата Murmelo для локальной сети.";
inline constexpr char kCmdPort[] =
    "Сразу запустить сервер на порту N; строки лога выводятся также в stdout.";

inline constexpr char kCmdState[] =
    "Файл состояния (списки IP и переключатели) вместо ~/.config/murmelo/hub.ini.";

// The state file.
inline constexpr char kLogStateUnreadable[] = "Не удалось прочитать файл состояния %1";
inline constexpr char kLogStateSkipped[] = "Файл состояния %1: пропущены строки %2";
inline constexpr char kLogStateUnwritable[] =
    "Не удалось записать файл состояния %1; изменения действуют до выхода";

// The control socket of a running hub.
inline constexpr char kLogControlUnsafe[] =
    "Управляющий сокет не создан: каталог %1 не только для владельца";
inline constexpr char kLogControlFailed[] = "Управляющий сокет %1 не создан: %2";

// "murmelo_hub ctl": its help and answers.
inline constexpr char kCtlDescription[] =
    "Команда для работающего хаба: murmelo_hub ctl [--port N] КОМАНДА [АРГУМЕНТЫ]\n"
    "  status                      состояние, порт, число клиентов, переключатели\n"
    "  users                       ники и IP подключённых клиентов\n"
    "  ban НИК|IP                  отключить и запретить IP\n"
    "  unban IP                    убрать IP из списка запрета\n"
    "  allow add|remove IP         список разрешённых IP\n"
    "  restrict on|off             запрет подключений не из списка разрешённых\n"
    "  antiflood on|off            анти-флуд\n"
    "  stop                        остановить сервер\n"
    "  log [N]                     последние N строк лога (10)\n"
    "Ник, начинающийся с \"-\", пишется после \"--\".\n"
    "Коды выхода: 0 выполнено, 1 отказ, 2 хаб не запущен.";
inline constexpr char kCtlHelp[] = "Показать эту справку.";
inline constexpr char kCtlPort[] = "Хаб на порту N (нужно, когда их запущено несколько).";
inline constexpr char kCtlNoCommand[] = "Не задана команда; murmelo_hub ctl --help";
inline constexpr char kCtlUnknown[] = "Неизвестная команда: %1";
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
inline constexpr char kCtlBannedNick[] = "Забанен %1 (IP %2)";
inline constexpr char kCtlBannedAddress[] = "IP %1 в списке запрета; отключено клиентов: %2";
inline constexpr char kCtlUnbanned[] = "IP %1 убран из списка запрета";
inline constexpr char kCtlNotBanned[] = "IP %1 нет в списке запрета";
inline constexpr char kCtlAllowed[] = "IP %1 в списке разрешённых";
inline constexpr char kCtlAlreadyAllowed[] = "IP %1 уже в списке разрешённых";
inline constexpr char kCtlDisallowed[] = "IP %1 убран из списка разрешённых";
inline constexpr char kCtlNotAllowed[] = "IP %1 нет в списке разрешённых";
inline constexpr char kCtlEditing[] = "Список сейчас правится в окне; повторите позже";
inline constexpr char kCtlNotRunning[] = "Сервер не запущен";
inline constexpr char kCtlOn[] = "вкл";
inline constexpr char kCtlOff[] = "выкл";

// The console window.
inline constexpr char kPortLabel[] = "Порт:";
inline constexpr char kDefaultPort[] = "3242";
inline constexpr char kStart[] = "Старт";
inline constexpr char kStop[] = "Стоп";
inline constexpr char kExit[] = "Выход";
inline constexpr char kNickLabel[] = "Ник:";
inline constexpr char kBan[] = "Бан";
inline constexpr char kConfig[] = "Конфиг";
inline constexpr char kStateLabel[] = "Состояние:";
inline constexpr char kClientCountLabel[] = "Число клиентов:";
inline constexpr char kClientIpLabel[] = "IP клиента:";
inline constexpr char kServerIpLabel[] = "Мой IP:";
inline constexpr char kLogClear[] = "Очистить";
inline constexpr char kLogSave[] = "Сохранить";
inline constexpr char kLogState[] = "Лог включен";
inline constexpr char kCredit[] = "Чат Murmelo";
inline constexpr char kVersionSuffix[] = " - v.";

// Hints of the console's controls.
inline constexpr char kHintPort[] = "Порт TCP, на котором сервер ждёт клиентов (1-65535)";
inline constexpr char kHintStart[] = "Запустить или остановить сервер";
inline constexpr char kHintExit[] = "Остановить сервер и выйти";
inline constexpr char kHintNick[] = "Подключённые клиенты";
inline constexpr char kHintBan[] = "Отключить выбранного клиента и запретить его IP";
inline constexpr char kHintConfig[] = "Списки IP и параметры подключений";
inline constexpr char kHintLogClear[] = "Очистить лог";
inline constexpr char kHintLogSave[] = "Сохранить лог в файл";

inline constexpr char kMenuClear[] = "Очистить";
inline constexpr char kMenuSave[] = "Сохранить в файл";
inline constexpr char kMenuToggle[] = "Включить/выключить лог";

inline constexpr char kSaveFilterLog[] = "Файлы протокола (*.log)";
inline constexpr char kSaveFilterText[] = "Текстовые файлы (*.txt)";
inline constexpr char kSaveFilterAll[] = "Все файлы (*.*)";
inline constexpr char kSaveFailed[] = "Не удалось сохранить лог в файл %1:\n%2";

inline constexpr char kSecret[] = "Взрывая, возмутишь ключи.\nПитайся ими и молчи...";

// States shown in statusState.
inline constexpr char kStateStopped[] = "Остановлен";
inline constexpr char kStateRunning[] = "Запущен";
inline constexpr char kStateBan[] = "Бан";

// Log lines.
inline constexpr char kLogLoaded[] = " загружен...";
inline constexpr char kLogVersion[] = " v.";
inline constexpr char kLogStarted[] = "Сервер запущен на порту ";
inline constexpr char kLogStartError[] = "Ошибка в процессе запуска";
inline constexpr char kLogStopError[] = "Ошибка в процессе останова";
inline constexpr char kLogStopped[] = "Сервер остановлен";
inline constexpr char kLogBanned[] = "Забанен клиент с IP ";
inline constexpr char kLogNick[] = "(Nick: \"";
inline constexpr char kLogNickEnd[] = "\")";
inline constexpr char kLogListenFailed[] = "Не удалось запустить сервер на порту %1: %2";
inline constexpr char kListenBadPort[] = "это не номер порта (1-65535)";
inline constexpr char kListenPortBusy[] = "порт занят";
inline constexpr char kListenNoAccess[] = "нет прав на этот порт";
// Standard output only.
inline constexpr char kLogStdoutDropped[] = "Пропущено строк лога (вывод не успевал): ";

// The access-list window.
inline constexpr char kBanCaption[] = "Бан контроль";
inline constexpr char kConnPolice[] = " Политика подключений ";
inline constexpr char kConnParams[] = " Параметры подключений ";
inline constexpr char kTabBanned[] = "Запретить IP";
inline constexpr char kTabAllowed[] = "Разрешить IP";
inline constexpr char kHintAdd[] = "Вставка (Insert)";
inline constexpr char kHintDel[] = "Удаление (Del)";
inline constexpr char kHintEdit[] = "Правка (Enter)";
inline constexpr char kHintClear[] = "Очистка (Shift+Del)";
inline constexpr char kRejectConn[] = "Запрет подключений";
inline constexpr char kAntiFlood[] = "Анти-флуд";
inline constexpr char kClose[] = "Закрыть";

// The input box.
inline constexpr char kInputCaption[] = "Введите значение";
inline constexpr char kInputAdd[] = "Введите добавляемый элемент:";
inline constexpr char kInputEdit[] = "Введите изменяемый элемент:";

} // namespace murmelo::hub::labels

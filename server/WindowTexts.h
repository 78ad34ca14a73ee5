// Every text the hub's windows show themselves, in one place; what the operator layer logs and
// answers is in OperatorTexts.h. UTF-8 here; the windows turn them into QString.
#pragma once

#include "OperatorTexts.h"

namespace murmelo::hub::labels {

// The console window.
inline constexpr char kDefaultPort[] = "3242";
// The inline constexpr arrays have one definition shared by all sources that include them. They
// are plain char arrays, so code passes them through T() wherever it needs a QString.
inline constexpr char kStart[] = "Старт";
inline constexpr char kStop[] = "Стоп";
inline constexpr char kExit[] = "Выход";
inline constexpr char kNickLabel[] = "Ник:";
inline constexpr char kBan[] = "Бан";
inline constexpr char kConfig[] = "Конфиг";
inline constexpr char kClientIpLabel[] = "IP клиента:";
inline constexpr char kServerIpLabel[] = "Мой IP:";
inline constexpr char kLogClear[] = "Очистить";
inline constexpr char kLogSave[] = "Сохранить";
inline constexpr char kLogState[] = "Лог включен";
inline constexpr char kCredit[] = "Чат Murmelo";
// The suffix joins a name and a version with nothing added between: "Hub" and "2" would read "Hub
// - v.2".
inline constexpr char kVersionSuffix[] = " - v.";

// Hints of the console's controls.
inline constexpr char kHintPort[] = "Порт TCP, на котором сервер ждёт клиентов (1-65535)";
// The hint names both actions, so it fits whether the server is running or stopped.
inline constexpr char kHintStart[] = "Запустить или остановить сервер";
inline constexpr char kHintExit[] = "Остановить сервер и выйти";
inline constexpr char kHintNick[] = "Подключённые клиенты";
inline constexpr char kHintBan[] = "Отключить выбранного клиента и запретить его IP";
inline constexpr char kHintConfig[] = "Списки IP и параметры подключений";
inline constexpr char kHintLogClear[] = "Очистить лог";
inline constexpr char kHintLogSave[] = "Сохранить лог в файл";

// Same word as kLogClear but a separate constant: rewording one leaves the other as it was.
inline constexpr char kMenuClear[] = "Очистить";
inline constexpr char kMenuSave[] = "Сохранить в файл";
inline constexpr char kMenuToggle[] = "Включить/выключить лог";

// In a Qt file dialog the pattern in the brackets does the filtering; the words before it can be
// reworded freely.
inline constexpr char kSaveFilterLog[] = "Файлы протокола (*.log)";
inline constexpr char kSaveFilterText[] = "Текстовые файлы (*.txt)";
inline constexpr char kSaveFilterAll[] = "Все файлы (*.*)";
// The markers follow QString::arg, which fills the lowest number first: the file goes in before
// the text on the second line.
inline constexpr char kSaveFailed[] = "Не удалось сохранить лог в файл %1:\n%2";

inline constexpr char kSecret[] = "Взрывая, возмутишь ключи.\nПитайся ими и молчи...";

// The access-list window.
inline constexpr char kBanCaption[] = "Бан контроль";
// The spaces at both ends belong to this caption and the next.
inline constexpr char kConnPolice[] = " Политика подключений ";
inline constexpr char kConnParams[] = " Параметры подключений ";
inline constexpr char kTabBanned[] = "Запретить IP";
inline constexpr char kTabAllowed[] = "Разрешить IP";
// The key in brackets is only text. If a shortcut changes, its hint has to be changed by hand.
inline constexpr char kHintAdd[] = "Вставка (Insert)";
inline constexpr char kHintDel[] = "Удаление (Del)";
inline constexpr char kHintEdit[] = "Правка (Enter)";
inline constexpr char kHintClear[] = "Очистка (Shift+Del)";
inline constexpr char kClose[] = "Закрыть";

// The input box.
inline constexpr char kInputCaption[] = "Введите значение";
// The prompts for adding and editing differ, while the caption above them names neither action and
// so suits both.
inline constexpr char kInputAdd[] = "Введите добавляемый элемент:";
inline constexpr char kInputEdit[] = "Введите изменяемый элемент:";

} // namespace murmelo::hub::labels

// The texts of the page that the desk does not have; the shared ones are the desk's own
// (desk-texts.js, written by the build from the desk's table).
export const kPageTitle = 'Murmelo — чат в браузере';
export const kJoin = 'Войти';
export const kLeave = 'Выйти';
export const kSend = 'Отправить';
export const kLinePlaceholder = 'Сообщение';
export const kColour = 'Цвет';
export const kClose = 'Закрыть';
export const kPrivateWith = 'Приват: ';
export const kNotifyAsk = 'Уведомлять о личных сообщениях';

export const kStateOffline = 'Не подключено';
export const kStateConnecting = 'Подключение…';
export const kStateOnline = 'В чате';
export const kStateRetry = seconds => `Нет связи с сервером. Новая попытка через ${seconds} с`;
export const kStateNoWebSocket = 'Этот браузер не умеет WebSocket: чат недоступен';

// Why the hub ended the connection, by its error code.
export const kRefusals = {
    ERR_BANNED: 'Сервер не принимает подключения с этого адреса',
    ERR_CLIENT_LIMIT_EXCEED: 'На сервере нет свободных мест',
    NICK_VOID: 'Сервер не принял псевдоним: он пустой, содержит двоеточие или уже занят',
};
export const kRefusedOther = 'Сервер закрыл соединение';

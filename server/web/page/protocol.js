// The chat protocol as the desk speaks it: batches of CR-introduced KEY:value fields, in
// byte strings of Windows-1251.

export const CR = '\r';

export const KEY = Object.freeze({
    ID: 'ID',
    NICK: 'NICK',
    NICK_COLOR: 'NICK_COLOR',
    PRIVATE: 'PRIVATE',
    PUBLIC: 'PUBLIC',
    CONNECT: 'CONNECT',
    ONLINE: 'ONLINE',
    DISCONNECT: 'DISCONNECT',
    SERVER_INFO: 'SERVER_INFO',
    ERROR: 'ERROR',
    BYE: 'BYE',
});

export const ERR_PRIVATE_DECLINED = 'ERR_PRIVATE_DECLINED';
export const MSG_GET_USER_LIST = '\rGET_USER_LIST';
export const MSG_GET_SERVER_INFO = '\rGET_SERVER_INFO';
export const MSG_PUBLIC = '\rPUBLIC';

// The hub keeps 255 bytes of a batch; the input line holds this many minus the nick's.
export const CHAT_INPUT_BUDGET = 253;

// A field batch, built a field at a time: CR, KEY, and ":value" when there is a value.
export function field(key, value) {
    return value === undefined ? CR + key : CR + key + ':' + value;
}

// The desk's reader: the first colon ends the key, later colons stay in the value.
function readField(batch, from) {
    let key = '';
    let value = '';
    let inValue = false;
    let i = from + 1;
    for (; i < batch.length; ++i) {
        const c = batch[i];
        if (c === CR)
            break;
        if (c === ':' && !inValue)
            inValue = true;
        else if (inValue)
            value += c;
        else
            key += c;
    }
    return {key, value, next: i};
}

// The batch loop: stops when the batch does not begin with CR, after a field with an empty
// key, when the batch is used up, or when the handler returns false.
export function forEachField(batch, handle) {
    let at = 0;
    while (at < batch.length && batch[at] === CR) {
        // A lone CR is a field with an empty key.
        const f = at + 1 < batch.length ? readField(batch, at) : {key: '', value: '', next: at};
        if (handle(f.key, f.value) === false)
            break;
        if (f.key === '' || f.next >= batch.length)
            break;
        at = f.next;
    }
}

// Head before the first separator, tail after it (later separators stay in the tail).
export function splitAt(text, separator) {
    const pos = text.indexOf(separator);
    return pos < 0 ? [text, ''] : [text.slice(0, pos), text.slice(pos + 1)];
}

// Decimal with an optional sign; anything that is not a valid 32-bit integer reads as 0.
export function textToIntOrZero(text) {
    if (text.length > 1 && text[0] === '+' && text[1] !== '-')
        text = text.slice(1);
    if (!/^-?[0-9]+$/.test(text))
        return 0;
    const n = Number(text);
    return n >= -2147483648 && n <= 2147483647 ? n : 0;
}

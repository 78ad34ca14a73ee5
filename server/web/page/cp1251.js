// Windows-1251, the code page of everything on the wire. The page keeps the protocol's bytes
// as byte strings (one character per byte, codes 0 to 255) and turns them into text only
// to show them.

import {HIGH, ORDER, UPPER} from './cp1251-tables.js';

const BYTE_OF = new Map(HIGH.map((codePoint, i) => [codePoint, 0x80 + i]));
const decoder = new TextDecoder('windows-1251');

// The bytes of a text; a character the page cannot hold becomes "?".
export function encode(text) {
    let bytes = '';
    for (const ch of text) {
        const cp = ch.codePointAt(0);
        const b = cp < 0x80 ? cp : BYTE_OF.get(cp);
        bytes += String.fromCharCode(b === undefined ? 0x3F : b);
    }
    return bytes;
}

// The text of bytes, for the eye.
export function decode(bytes) {
    return decoder.decode(toArray(bytes));
}

export function toArray(bytes) {
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i)
        out[i] = bytes.charCodeAt(i);
    return out;
}

export function fromArray(array) {
    let bytes = '';
    for (let i = 0; i < array.length; i += 8192)
        bytes += String.fromCharCode.apply(null, array.subarray(i, i + 8192));
    return bytes;
}

export function upper(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; ++i)
        out += String.fromCharCode(UPPER[bytes.charCodeAt(i)]);
    return out;
}

// Negative, zero or positive, without regard to letter case; zero exactly when the two
// are equal without regard to case.
export function compareNoCase(a, b) {
    const common = Math.min(a.length, b.length);
    for (let i = 0; i < common; ++i) {
        const d = ORDER[a.charCodeAt(i)] - ORDER[b.charCodeAt(i)];
        if (d !== 0)
            return d;
    }
    return a.length === b.length ? 0 : (a.length < b.length ? -1 : 1);
}

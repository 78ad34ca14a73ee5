// Windows-1251, the code page of everything on the wire. The page keeps the protocol's bytes
// as byte strings (one character per byte, codes 0 to 255) and turns them into text only
// to show them.

// Code points of the bytes 0x80..0xFF, eight bytes a row.
const HIGH = [
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
];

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

// Upper case by the code page: Latin, Russian with Ё/ё and the other Cyrillic letters of
// the page; every other byte stays.
const UPPER = (() => {
    const up = Array.from({length: 256}, (_, b) => b);
    for (let b = 0x61; b <= 0x7A; ++b)
        up[b] = b - 32;
    for (let b = 0xE0; b <= 0xFF; ++b)
        up[b] = b - 32;
    // The Cyrillic letters outside the Russian block pair up irregularly.
    const pairs = [
        [0x83, 0x81], [0x90, 0x80], [0x9A, 0x8A], [0x9C, 0x8C], [0x9D, 0x8D],
        [0x9E, 0x8E], [0x9F, 0x8F], [0xA2, 0xA1], [0xB3, 0xB2], [0xB4, 0xA5],
        [0xB8, 0xA8], [0xBA, 0xAA], [0xBC, 0xA3], [0xBE, 0xBD], [0xBF, 0xAF],
    ];
    for (const [lower, upper] of pairs)
        up[lower] = upper;
    return up;
})();

// The upper-case Cyrillic letters of the page in alphabet order; each letter outside the
// Russian alphabet stands after the one it is read beside.
const CYRILLIC_ORDER = [
    0xC0, 0xC1, 0xC2, 0xC3, 0xA5, 0x81, 0xC4, 0x80, 0xC5, 0xA8, 0xAA, 0xC6, 0xC7, 0xBD, 0xC8, 0xB2,
    0xAF, 0xC9, 0xA3, 0xCA, 0x8D, 0xCB, 0x8A, 0xCC, 0xCD, 0x8C, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0x8E,
    0xD3, 0xA1, 0xD4, 0xD5, 0xD6, 0xD7, 0x8F, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
];

// The place of every byte in alphabetical order, as the desk sorts its user list: blanks,
// punctuation and symbols first, then digits, Latin, and Cyrillic; a letter shares its upper
// case's place.
const ORDER = (() => {
    const alphanumeric = new Array(256).fill(false);
    for (let b = 0x30; b <= 0x39; ++b)
        alphanumeric[b] = true;
    for (let b = 0x41; b <= 0x5A; ++b)
        alphanumeric[b] = true;
    for (const b of CYRILLIC_ORDER)
        alphanumeric[b] = true;
    const order = new Array(256).fill(0);
    let next = 0;
    for (let b = 0; b < 256; ++b)
        if (UPPER[b] === b && !alphanumeric[b])
            order[b] = next++;
    for (let b = 0x30; b <= 0x39; ++b)
        order[b] = next++;
    for (let b = 0x41; b <= 0x5A; ++b)
        order[b] = next++;
    for (const b of CYRILLIC_ORDER)
        order[b] = next++;
    for (let b = 0; b < 256; ++b)
        if (UPPER[b] !== b)
            order[b] = order[UPPER[b]];
    return order;
})();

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

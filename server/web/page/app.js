// The page: shows the conversation, forwards clicks and keys to it, and carries its bytes
// over one WebSocket to the hub that served the page.
import {Conversation, KIND} from './conversation.js';
import {decode, encode, fromArray, toArray} from './cp1251.js';
import * as desk from './desk-texts.js';
import * as T from './texts.js';

const $ = id => document.getElementById(id);

// The private lines' nick backgrounds, as the desk draws them (0x00BBGGRR).
const PRIV_RECV_HL = 0x7DF57D;
const PRIV_SEND_HL = 0x7D7DFF;
// Waits before the next attempt after the hub went away, in seconds.
const RETRY_DELAYS = [1, 2, 4, 8, 15];
const STORE = {nick: 'murmelo.nick', colour: 'murmelo.colour', notify: 'murmelo.notify'};

// A colour value: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte its index).
const SYSTEM_COLOURS = {4: 'Canvas', 5: 'Canvas', 8: 'CanvasText', 13: 'Highlight',
                        14: 'HighlightText', 15: 'ButtonFace', 17: 'GrayText', 18: 'ButtonText'};
export function cssColour(value) {
    const v = value >>> 0;
    if (v >>> 24 === 0xFF) {
        const index = v & 0xFF;
        return index <= 30 ? (SYSTEM_COLOURS[index] || 'CanvasText') : '#000000';
    }
    const hex = n => n.toString(16).padStart(2, '0');
    return '#' + hex(v & 0xFF) + hex((v >>> 8) & 0xFF) + hex((v >>> 16) & 0xFF);
}

function colourFromInput(text) {
    const n = parseInt(text.slice(1), 16);
    return ((n >> 16) & 0xFF) | (n & 0xFF00) | ((n & 0xFF) << 16);
}

function remember(key, value) {
    try {
        localStorage.setItem(key, value);
    } catch (e) {
        // Storage may be off; the page works without it.
    }
}

function recalled(key) {
    try {
        return localStorage.getItem(key);
    } catch (e) {
        return null;
    }
}

class Page {
    constructor() {
        this.socket = null;
        this.wanted = false; // the user wants to be in the chat
        this.joined = false; // admitted once since the user pressed connect
        this.retry = 0;
        this.retryTimer = null;
        this.conversation = new Conversation({
            send: bytes => this.send(bytes),
            close: reason => this.hubEnded(reason),
            random: n => Math.floor(Math.random() * n),
            changed: (what, detail) => this.changed(what, detail),
        });
        this.nicks = new Map(); // user id -> the nick spans that show it
        this.fillTexts();
        this.bind();
        this.showPrivate();
        this.showState(T.kStateOffline);
    }

    fillTexts() {
        document.title = T.kPageTitle;
        $('caption').textContent = desk.kCaption;
        $('nick-label').textContent = desk.kLabelNick;
        $('nick').title = desk.kHintNick;
        $('nick').placeholder = desk.kLabelNick;
        $('colour').title = desk.kHintClNick;
        $('colour').setAttribute('aria-label', T.kColour);
        $('users-title').textContent = desk.kLabelUsers;
        $('users').title = desk.kHintUserList;
        $('users-close').textContent = T.kClose;
        $('private-text').textContent = desk.kPrivate;
        $('private-label').title = desk.kHintPrivate;
        $('notify-text').textContent = T.kNotifyAsk;
        $('send').textContent = T.kSend;
        $('send').title = desk.kHintSend;
        $('line').placeholder = T.kLinePlaceholder;
        this.showConnectButton(false);
        this.showUserCount();
        const nick = recalled(STORE.nick);
        if (nick !== null)
            $('nick').value = nick;
        const colour = recalled(STORE.colour);
        if (colour !== null && /^#[0-9a-f]{6}$/.test(colour))
            $('colour').value = colour;
        this.showNickColour();
    }

    bind() {
        $('login').addEventListener('submit', e => {
            e.preventDefault();
            if (this.wanted)
                this.leave();
            else
                this.join();
        });
        $('colour').addEventListener('input', () => this.showNickColour());
        $('say').addEventListener('submit', e => {
            e.preventDefault();
            const line = $('line');
            if (this.conversation.sendLine(encode(line.value)))
                line.value = '';
        });
        $('line').addEventListener('input', () => this.keepInputLimit());
        // The box shows the mode, which the click may or may not change.
        $('private').addEventListener('click', () => this.conversation.togglePrivate());
        $('users-toggle').addEventListener('click', () => this.showUsers(!this.usersOpen()));
        $('users-close').addEventListener('click', () => this.showUsers(false));
        this.bindNotifications();
    }

    // Windows-1251 holds one byte a character: the limit counts characters, not code units.
    keepInputLimit() {
        if (!this.limit)
            return;
        const line = $('line');
        const chars = Array.from(line.value);
        if (chars.length > this.limit)
            line.value = chars.slice(0, this.limit).join('');
    }

    join() {
        const nick = $('nick').value;
        if (nick === '') {
            this.showState(desk.kEmptyNick, true);
            $('nick').focus();
            return;
        }
        remember(STORE.nick, nick);
        remember(STORE.colour, $('colour').value);
        this.wanted = true;
        this.joined = false;
        this.retry = 0;
        this.conversation.start(encode(nick), colourFromInput($('colour').value));
        this.limit = this.conversation.inputLimit();
        $('line').maxLength = this.limit;
        this.keepInputLimit();
        this.open();
    }

    leave() {
        this.wanted = false;
        this.stopRetry();
        this.drop();
        this.showState(T.kStateOffline);
    }

    open() {
        this.stopRetry();
        if (!('WebSocket' in window)) {
            this.showState(T.kStateNoWebSocket, true);
            return;
        }
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        const socket = new WebSocket(scheme + location.host + '/chat');
        socket.binaryType = 'arraybuffer';
        this.socket = socket;
        this.showState(T.kStateConnecting);
        this.showConnectButton(true);
        socket.onopen = () => {
            if (socket !== this.socket)
                return;
            this.showState(T.kStateOnline);
            this.conversation.connected();
        };
        socket.onmessage = e => {
            if (socket === this.socket && typeof e.data !== 'string')
                this.conversation.receive(fromArray(new Uint8Array(e.data)));
        };
        socket.onclose = () => {
            if (socket !== this.socket)
                return;
            // The hub stopped, or the network went: the desk's reset, and a new attempt.
            this.drop();
            this.scheduleRetry();
        };
    }

    send(bytes) {
        if (this.socket && this.socket.readyState === WebSocket.OPEN)
            this.socket.send(toArray(bytes));
    }

    // The connection ends now, as the desk's close does: the reset runs at once.
    drop() {
        const socket = this.socket;
        this.socket = null;
        if (socket)
            socket.close();
        if (this.conversation.active || socket)
            this.conversation.disconnected();
        this.showConnectButton(this.wanted);
    }

    // The hub said "BYE" or an error: the connection closes; whether to come back depends.
    hubEnded(reason) {
        this.drop();
        // A nick refused on a return may still be held by our own connection of before,
        // which the hub has not yet seen gone.
        const comeBack = reason === 'BYE' || (reason === 'NICK_VOID' && this.joined);
        if (comeBack) {
            this.scheduleRetry();
            return;
        }
        this.wanted = false;
        this.showConnectButton(false);
        this.showState(T.kRefusals[reason] || T.kRefusedOther, true);
    }

    scheduleRetry() {
        if (!this.wanted)
            return;
        this.stopRetry();
        let left = RETRY_DELAYS[Math.min(this.retry, RETRY_DELAYS.length - 1)];
        ++this.retry;
        this.showState(T.kStateRetry(left));
        this.retryTimer = setInterval(() => {
            if (--left > 0) {
                this.showState(T.kStateRetry(left));
                return;
            }
            this.open();
        }, 1000);
    }

    stopRetry() {
        if (this.retryTimer !== null)
            clearInterval(this.retryTimer);
        this.retryTimer = null;
    }

    changed(what, detail) {
        if (what === 'line')
            this.addLine(detail);
        else if (what === 'cleared')
            this.clearLines();
        else if (what === 'directory')
            this.showDirectory();
        else if (what === 'private')
            this.showPrivate();
        else if (what === 'user')
            this.showUser(detail);
        else if (what === 'server') {
            // Only an admitted participant is answered.
            this.joined = true;
            this.showServer(detail);
        }
    }

    showState(text, alert = false) {
        const status = $('status');
        status.textContent = text;
        status.classList.toggle('alert', alert);
        status.setAttribute('role', alert ? 'alert' : 'status');
    }

    showConnectButton(online) {
        const button = $('connect');
        button.textContent = online ? T.kLeave : T.kJoin;
        button.title = online ? desk.kHintDisconnect : desk.kHintConnect;
        $('nick').disabled = online;
        $('colour').disabled = online;
        document.body.classList.toggle('online', online);
    }

    showNickColour() {
        // A white nick would vanish in the box; the colour is sent all the same.
        const value = $('colour').value;
        $('nick').style.color = value.toLowerCase() === '#ffffff' ? '' : value;
    }

    nickSpan(user) {
        const span = document.createElement('span');
        span.className = 'nick';
        span.textContent = decode(user.nick) + ':';
        span.style.color = cssColour(user.color);
        let spans = this.nicks.get(user.id);
        if (!spans)
            this.nicks.set(user.id, spans = new Set());
        spans.add(span);
        return span;
    }

    addLine(line) {
        const list = $('transcript');
        const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
        const item = document.createElement('li');
        item.className = 'line';
        const nick = this.nickSpan(line.user);
        if (line.kind === KIND.PRIVATE_RECEIVED || line.kind === KIND.PRIVATE_SENT) {
            item.classList.add('private');
            nick.style.backgroundColor =
                cssColour(line.kind === KIND.PRIVATE_RECEIVED ? PRIV_RECV_HL : PRIV_SEND_HL);
        }
        const text = document.createElement('span');
        text.className = 'text';
        text.textContent = decode(line.text);
        item.append(nick, ' ', text);
        list.append(item);
        // The conversation keeps as many lines as the page shows.
        while (list.children.length > this.conversation.transcript.length)
            this.forget(list.firstElementChild);
        if (atEnd)
            list.scrollTop = list.scrollHeight;
        this.notify(line);
    }

    forget(item) {
        const nick = item.querySelector('.nick');
        for (const spans of this.nicks.values())
            spans.delete(nick);
        item.remove();
    }

    clearLines() {
        $('transcript').replaceChildren();
        this.nicks.clear();
    }

    // A user's nick or colour changed: every line of theirs shows it.
    showUser(user) {
        for (const span of this.nicks.get(user.id) || []) {
            span.textContent = decode(user.nick) + ':';
            span.style.color = cssColour(user.color);
        }
        this.showDirectory();
    }

    showDirectory() {
        const c = this.conversation;
        const list = $('users');
        list.replaceChildren(...c.directory.map(entry => {
            const item = document.createElement('li');
            item.className = 'user';
            item.setAttribute('role', 'option');
            item.textContent = decode(entry.user.nick);
            item.style.color = cssColour(entry.user.color);
            const selected = entry === c.selected;
            item.setAttribute('aria-selected', String(selected));
            if (selected)
                item.style.borderColor = cssColour(entry.user.color);
            item.addEventListener('click', () => c.select(entry));
            item.addEventListener('dblclick', () => this.addressTo(entry));
            return item;
        }));
        list.classList.toggle('disabled', c.privateMode);
        list.setAttribute('aria-disabled', String(c.privateMode));
        this.showUserCount();
    }

    // A double click on a nick puts it at the end of the line, as the desk does.
    addressTo(entry) {
        if (this.conversation.privateMode)
            return;
        const line = $('line');
        line.value += decode(entry.text) + ', ';
        this.keepInputLimit();
        line.focus();
        line.setSelectionRange(line.value.length, line.value.length);
    }

    showUserCount() {
        const n = this.conversation ? this.conversation.directory.length : 0;
        $('users-toggle').textContent = desk.kLabelUsers + (n > 0 ? ` (${n})` : '');
    }

    showPrivate() {
        const c = this.conversation;
        const box = $('private');
        box.checked = c.privateMode;
        box.disabled = !c.privateEnabled;
        const marker = $('private-with');
        marker.hidden = !c.privateMode;
        marker.textContent = c.privateMode && c.selected ? T.kPrivateWith + decode(c.selected.user.nick) : '';
        this.showDirectory();
    }

    showServer(info) {
        const server = $('server');
        server.replaceChildren();
        for (const text of [desk.kServerVersion + decode(info.version), decode(info.comment)]) {
            const line = document.createElement('span');
            line.textContent = text;
            server.append(line);
        }
    }

    usersOpen() {
        return document.body.classList.contains('users-open');
    }

    showUsers(open) {
        document.body.classList.toggle('users-open', open);
        $('users-toggle').setAttribute('aria-expanded', String(open));
    }

    bindNotifications() {
        const supported = 'Notification' in window && window.isSecureContext;
        const label = $('notify-label');
        const box = $('notify');
        label.hidden = !supported;
        if (!supported)
            return;
        box.checked = recalled(STORE.notify) === '1' && Notification.permission === 'granted';
        box.addEventListener('change', async () => {
            if (box.checked && Notification.permission !== 'granted')
                box.checked = (await Notification.requestPermission()) === 'granted';
            remember(STORE.notify, box.checked ? '1' : '0');
        });
    }

    // While the page is not looked at, a private line or a mention pops up, one per sender.
    notify(line) {
        if (!document.hidden || !$('notify').checked || !('Notification' in window) ||
            Notification.permission !== 'granted' || !this.conversation.shouldNotify(line))
            return;
        const shown = new Notification(decode(line.user.nick), {
            body: decode(line.text),
            tag: 'murmelo:' + line.user.id,
            icon: 'icon.svg',
        });
        shown.onclick = () => {
            window.focus();
            shown.close();
        };
    }
}

new Page();

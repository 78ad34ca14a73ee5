// The conversation as the desk keeps it, without the page: who is present, the transcript,
// what the hub's batches do to them, sending a line, and private mode. Nicks and texts are
// byte strings of Windows-1251; the view turns them into text.
import {compareNoCase, encode, upper} from './cp1251.js';
import {kArrivalPhrases, kDeparturePhrases, kServerVersion} from './desk-texts.js';
import * as proto from './protocol.js';

export const KIND = Object.freeze({PRIVATE_RECEIVED: 0, PRIVATE_SENT: 1, ORDINARY: 2});

// The lines a page keeps; older ones leave the top as new ones arrive.
export const TRANSCRIPT_LIMIT = 5000;

const SERVER_NICK = 'omicron';
const SERVER_COLOR = 0x808080;

let nextUserId = 1;

function user(nick, color) {
    return {id: nextUserId++, nick, color};
}

// The phrases are text in the desk's table; the transcript holds bytes.
const ARRIVALS = kArrivalPhrases.map(encode);
const DEPARTURES = kDeparturePhrases.map(encode);
const SERVER_VERSION = encode(kServerVersion);

export class Conversation {
    // host: send(bytes), close(), random(n) and changed(what, detail) for the view.
    constructor(host) {
        this.host = host;
        this.ownUser = user('', 0);
        this.serverUser = user(SERVER_NICK, SERVER_COLOR);
        this.directory = []; // {text, user}, sorted as the desk sorts its list
        this.transcript = []; // {text, user, kind}
        this.selected = null; // a directory entry
        this.privateMode = false;
        this.privateEnabled = false; // the "Приват" box can be ticked
        this.active = false; // from the connect event to the disconnect event
        this.generation = 0;
    }

    // The user pressed connect: the own nick and colour are taken, the transcript emptied.
    start(nick, color) {
        this.ownUser.nick = nick;
        this.ownUser.color = color;
        this.clearChat();
        this.host.changed('user', this.ownUser);
    }

    // The connection stands: the handshake. The desk's three sends go as one batch, which
    // the hub answers whole before anyone else is handled: a participant registering in
    // between can neither be listed twice (answer and arrival) nor be missed.
    connected() {
        this.active = true;
        this.host.send(proto.field(proto.KEY.NICK, this.ownUser.nick) +
                       proto.field(proto.KEY.NICK_COLOR, String(this.ownUser.color)) +
                       proto.MSG_GET_USER_LIST + proto.MSG_GET_SERVER_INFO);
    }

    // The connection ended, whichever way: the transcript, the directory and private mode go.
    disconnected() {
        this.active = false;
        this.clearChat();
        this.directory = [];
        this.selected = null;
        ++this.generation;
        this.host.changed('directory');
        if (this.privateMode)
            this.togglePrivate();
    }

    // The most the input line may hold, in bytes: 253 minus the nick's length.
    inputLimit() {
        return proto.CHAT_INPUT_BUDGET - this.ownUser.nick.length;
    }

    sendLine(text) {
        if (!this.active || text === '')
            return false;
        this.addChatLine(text, this.ownUser.nick,
                         this.privateMode ? KIND.PRIVATE_SENT : KIND.ORDINARY);
        this.host.send(text);
        return true;
    }

    // A click on an entry of the user list.
    select(entry) {
        if (this.privateMode || !this.directory.includes(entry))
            return;
        this.selected = entry;
        if (!this.privateEnabled)
            this.privateEnabled = true;
        this.host.changed('private');
    }

    // The "Приват" box was clicked: it decides by the mode, not by the tick.
    togglePrivate() {
        if (this.privateMode) {
            // Cleared first: a send that fails resets the conversation, which must not
            // leave private mode a second time.
            this.privateMode = false;
            this.host.send(proto.MSG_PUBLIC);
            if (this.selected === null)
                this.privateEnabled = false;
        } else if (this.selected !== null) {
            const generation = this.generation;
            this.host.send(proto.field(proto.KEY.PRIVATE, this.selected.text));
            // A failed send has ended the connection already; there is no partner left.
            if (this.generation === generation)
                this.privateMode = true;
        }
        this.host.changed('private');
    }

    // What one binary message of the hub holds: a public line, or a field batch.
    receive(batch) {
        if (batch === '')
            return;
        if (batch[0] === proto.CR) {
            this.dispatch(batch);
            return;
        }
        const [nick, text] = proto.splitAt(batch, proto.CR);
        this.addChatLine(text, nick, KIND.ORDINARY);
    }

    findUser(nick) {
        if (this.ownUser.nick === nick)
            return this.ownUser;
        if (this.serverUser.nick === nick)
            return this.serverUser;
        const entry = this.directory.find(e => e.user.nick === nick);
        return entry ? entry.user : null;
    }

    addUser(nick) {
        const record = user(nick, 0);
        const entry = {text: nick, user: record};
        // After the entries equal to it, as a sorted list box inserts.
        let at = this.directory.length;
        for (let i = 0; i < this.directory.length; ++i)
            if (compareNoCase(nick, this.directory[i].text) < 0) {
                at = i;
                break;
            }
        this.directory.splice(at, 0, entry);
        this.host.changed('directory');
    }

    addChatLine(text, nick, kind) {
        const author = this.findUser(nick);
        if (author === null)
            return;
        const line = {text, user: author, kind};
        this.transcript.push(line);
        const over = this.transcript.length - TRANSCRIPT_LIMIT;
        if (over > 0)
            this.transcript.splice(0, over);
        this.host.changed('line', line);
    }

    clearChat() {
        this.transcript = [];
        this.host.changed('cleared');
    }

    // True when the line should raise a notification while the page is not looked at: a
    // private line to us, or a participant's public line that names our nick in any case.
    shouldNotify(line) {
        if (line.kind === KIND.PRIVATE_RECEIVED)
            return true;
        const fromParticipant = line.user !== this.ownUser && line.user !== this.serverUser;
        const own = this.ownUser.nick;
        return line.kind === KIND.ORDINARY && fromParticipant && own !== '' &&
               upper(line.text).includes(upper(own));
    }

    dispatch(batch) {
        const K = proto.KEY;
        const generation = this.generation;
        let sender = '';
        const withPhrase = (nick, phrases) => nick + phrases[this.host.random(phrases.length)];
        proto.forEachField(batch, (key, value) => {
            if (key === K.ID) {
                sender = value;
            } else if (key === K.NICK) {
                const u = this.findUser(sender);
                if (u) {
                    u.nick = value;
                    this.host.changed('user', u);
                }
            } else if (key === K.NICK_COLOR) {
                const u = this.findUser(sender);
                if (u) {
                    u.color = proto.textToIntOrZero(value);
                    this.host.changed('user', u);
                }
            } else if (key === K.CONNECT) {
                this.addUser(sender);
                this.addChatLine(withPhrase(sender, ARRIVALS), this.serverUser.nick, KIND.ORDINARY);
            } else if (key === K.DISCONNECT) {
                this.removeFirstNoCase(sender);
                this.addChatLine(withPhrase(sender, DEPARTURES), this.serverUser.nick,
                                 KIND.ORDINARY);
            } else if (key === K.PRIVATE) {
                this.addChatLine(value, sender, KIND.PRIVATE_RECEIVED);
            } else if (key === K.ONLINE) {
                // No nick yet: a connection the hub has not registered, which its arrival
                // will announce; listed now, it would stay in the list as an empty entry.
                // One already listed arrived after we connected and before the hub answered
                // our request for the list: its arrival has listed it.
                if (sender !== '' && !this.directory.some(e => e.text === sender))
                    this.addUser(sender);
            } else if (key === K.ERROR) {
                if (value === proto.ERR_PRIVATE_DECLINED) {
                    // Leaves private mode whatever the state was.
                    this.privateMode = true;
                    this.togglePrivate();
                } else if (this.active) {
                    this.host.close(value);
                }
            } else if (key === K.BYE) {
                this.host.close(K.BYE);
                return false;
            } else if (key === K.SERVER_INFO) {
                this.applyServerInfo(value);
            }
            // Once the connection has ended, the rest of its batch belongs to none.
            return this.generation === generation;
        });
    }

    removeFirstNoCase(text) {
        const at = this.directory.findIndex(e => compareNoCase(e.text, text) === 0);
        if (at >= 0) {
            if (this.directory[at] === this.selected)
                this.selected = null;
            this.directory.splice(at, 1);
            this.host.changed('directory');
        }
        if (this.selected === null && this.privateEnabled) {
            this.privateEnabled = false;
            this.host.changed('private');
        }
    }

    applyServerInfo(value) {
        let rest = value;
        let version = '';
        let comment = '';
        while (rest !== '') {
            let key;
            [key, rest] = proto.splitAt(rest, ':');
            if (key === 'Version' || key === 'Name' || key === 'Comment') {
                let text;
                [text, rest] = proto.splitAt(rest, ';');
                if (key === 'Version')
                    version = text;
                else if (key === 'Name')
                    this.serverUser.nick = text;
                else
                    comment = text;
            }
        }
        this.host.changed('user', this.serverUser);
        this.host.changed('server', {version, comment});
        this.addChatLine(SERVER_VERSION + version, this.serverUser.nick, KIND.ORDINARY);
        this.addChatLine(comment, this.serverUser.nick, KIND.ORDINARY);
    }
}

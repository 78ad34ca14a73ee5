// The chat protocol's vocabulary, shared by the hub and the desk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace murmelo::protocol {

inline constexpr char kCR = '\r';

// Keys of the fields of a field batch.
inline constexpr std::string_view kKeyId = "ID";
inline constexpr std::string_view kKeyNick = "NICK";
inline constexpr std::string_view kKeyNickColor = "NICK_COLOR";
inline constexpr std::string_view kKeyGetUserList = "GET_USER_LIST";
inline constexpr std::string_view kKeyGetServerInfo = "GET_SERVER_INFO";
inline constexpr std::string_view kKeyPrivate = "PRIVATE";
inline constexpr std::string_view kKeyPublic = "PUBLIC";
inline constexpr std::string_view kKeyConnect = "CONNECT";
inline constexpr std::string_view kKeyOnline = "ONLINE";
inline constexpr std::string_view kKeyDisconnect = "DISCONNECT";
inline constexpr std::string_view kKeyServerInfo = "SERVER_INFO";
inline constexpr std::string_view kKeyError = "ERROR";
inline constexpr std::string_view kKeyBye = "BYE";

// Error codes carried by the "ERROR" field.
inline constexpr std::string_view kErrBanned = "ERR_BANNED";
inline constexpr std::string_view kErrClientLimitExceed = "ERR_CLIENT_LIMIT_EXCEED";
inline constexpr std::string_view kErrNickVoid = "NICK_VOID";
inline constexpr std::string_view kErrPrivateDeclined = "ERR_PRIVATE_DECLINED";

// Pseudo-senders that stand in "ID".
inline constexpr std::string_view kServerSender = "__SERVER__";
inline constexpr std::string_view kNullSender = "NULL";

inline constexpr std::string_view kVersion = "0.3a";
inline constexpr std::string_view kServerInfo =
    "Version:0.3a;Name:Omicron;Comment:Q.Z. test server";
// Keys of the items of the server information.
inline constexpr std::string_view kInfoVersion = "Version";
inline constexpr std::string_view kInfoName = "Name";
inline constexpr std::string_view kInfoComment = "Comment";

inline constexpr std::uint16_t kDefaultPort = 3242;

// The hub keeps only this many bytes of every read.
inline constexpr std::size_t kMaxServerBatch = 255;
// The desk's input line holds this many characters minus the nick's length.
inline constexpr int kChatInputBudget = 253;
// A new connection that finds more than this many in the list, itself included, is refused.
inline constexpr int kMaxConnections = 255;
// Ten batches within 4.32 s (a twenty-thousandth of a day) trip the flood guard.
inline constexpr int kFloodBatches = 10;
inline constexpr std::int64_t kFloodWindowMs = 4320;

// Complete messages.
inline constexpr std::string_view kMsgBanned = "\rID:__SERVER__\rERROR:ERR_BANNED";
inline constexpr std::string_view kMsgClientLimitExceed =
    "\rID:__SERVER__\rERROR:ERR_CLIENT_LIMIT_EXCEED";
inline constexpr std::string_view kMsgNickVoid = "\rID:NULL\rERROR:NICK_VOID";
inline constexpr std::string_view kMsgPrivateDeclined = "\rERROR:ERR_PRIVATE_DECLINED";
inline constexpr std::string_view kMsgBye = "\rBYE";
inline constexpr std::string_view kMsgGetUserList = "\rGET_USER_LIST";
inline constexpr std::string_view kMsgGetServerInfo = "\rGET_SERVER_INFO";
inline constexpr std::string_view kMsgPublic = "\rPUBLIC";
inline constexpr std::string_view kMsgServerInfo =
    "\rID:__SERVER__\rSERVER_INFO:Version:0.3a;Name:Omicron;Comment:Q.Z. test server";

} // namespace murmelo::protocol

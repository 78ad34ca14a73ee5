// Every Russian text the connection handling writes to the console, in one place.
#pragma once

#include "Cp1251.h"

namespace murmelo::hub::texts {

using protocol::Cp1251Literal;

inline constexpr Cp1251Literal kStateConnecting = "Соединение";
inline constexpr Cp1251Literal kLogAccepting = "Принимаю клиента с IP: ";
inline constexpr Cp1251Literal kLogDisconnecting = "Отключается клиент с IP: ";
// The flood line: kLogFlooder + address + kLogNickOpen + nick + kLogNickClose.
inline constexpr Cp1251Literal kLogFlooder = "Дефлудер: клиент с IP ";
inline constexpr Cp1251Literal kLogNickOpen = "(Nick: \"";
inline constexpr Cp1251Literal kLogNickClose = "\")";
// A refusal at the per-address cap: kLogAddressCap + address + kLogAddressCapWhy + cap +
// kLogAddressCapEnd.
inline constexpr Cp1251Literal kLogAddressCap = "Отказ клиенту с IP: ";
inline constexpr Cp1251Literal kLogAddressCapWhy = " (с одного адреса не больше ";
inline constexpr Cp1251Literal kLogAddressCapEnd = " подключений)";
// The first refusal of a burst of new connections from one address: kLogAddressRate +
// address + kLogAddressRateWhy + rate + kLogAddressRateEnd.
inline constexpr Cp1251Literal kLogAddressRate = "Слишком частые подключения с IP: ";
inline constexpr Cp1251Literal kLogAddressRateWhy = " (больше ";
inline constexpr Cp1251Literal kLogAddressRateEnd = " в секунду), лишние отклоняются";
// The registration of a connection whose messages are framed: the text, the address, a
// space, kLogNickOpen + nick + kLogNickClose.
inline constexpr Cp1251Literal kLogFramedArrival = "Построчный обмен с клиентом с IP: ";
inline constexpr Cp1251Literal kLogWebArrival = "Участник из браузера с IP: ";
// A socket error: kLogClientError + code + kLogClientErrorEnd, then kStateClientError.
inline constexpr Cp1251Literal kLogClientError = "Ошибка клиента (";
inline constexpr Cp1251Literal kLogClientErrorEnd = ")";
inline constexpr Cp1251Literal kStateClientError = "Ошибка клиента";

} // namespace murmelo::hub::texts

#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <string_view>

// Helpers that keep secrets out of log lines and error texts.

// The address with every query value, any user name and password, and every
// token-like path segment replaced by "***":
// "https://h/sub/5f2c…9a?token=abc" -> "https://h/sub/***?token=***".
QString redactUrl(const QUrl& url);
QString redactUrl(const QString& url);

// Whether a path segment looks like a credential rather than a name: long,
// made of token characters, and not a plain word.
bool isTokenLike(QStringView segment);

// The JSON text with the values of the named members replaced by "***" at
// any depth (names compared case-insensitively; null and empty values are
// kept, they hide nothing). Text that is not JSON cannot be vetted, so only
// its size is given.
QStringList defaultSecretMembers();
QString redactJsonMembers(std::string_view json,
                          const QStringList& members = defaultSecretMembers());

// A short, stable stand-in for a secret, so log lines can tell two tokens
// apart without showing either: "sha256:" and the first 8 hex digits.
QString secretFingerprint(QByteArrayView secret);

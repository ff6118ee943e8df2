/*
 * Masks secrets in addresses and JSON before they are shown. Addresses are rebuilt part by part:
 * query values are masked whatever they look like, while path segments and bare query items are
 * masked only if isTokenLike() says so. JSON is judged by member name instead, walking the parsed
 * tree. Input that cannot be parsed is not echoed in either case, since nothing could be masked in
 * it.
 */
#include "log/redact.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace {

const QString kMask = QStringLiteral("***");
constexpr qsizetype kTokenMinLength = 16;
constexpr qsizetype kWordMaxLength = 32;

bool isTokenChar(QChar c)
{
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'-' || c == u'_' || c == u'.' ||
           c == u'~' || c == u'=' || c == u'+' || c == u'%';
}

// Splitting keeps empty segments, which are too short to be masked, so leading and doubled slashes
// survive the join.
QString redactPath(const QString& path)
{
    QStringList segments = path.split(u'/');
    for (QString& segment : segments) {
        if (isTokenLike(segment))
            segment = kMask;
    }
    return segments.join(u'/');
}

// Cuts at the first '=', so "k=a=b" becomes "k=***" and the name stays readable. An item without
// '=' is kept unless it looks like a token.
QString redactQuery(const QString& query)
{
    QStringList items = query.split(u'&');
    for (QString& item : items) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq >= 0)
            item = item.left(eq + 1) + kMask;
        else if (isTokenLike(item))
            item = kMask;
    }
    return items.join(u'&');
}

// A fragment such as "/#/plan/7?code=x" is a path with a query of its own.
QString redactFragment(const QString& fragment)
{
    const qsizetype q = fragment.indexOf(u'?');
    if (q < 0)
        return redactPath(fragment);
    return redactPath(fragment.left(q)) + u'?' + redactQuery(fragment.mid(q + 1));
}

// Rewrites the tree in place. A secret member is replaced whole, even if it holds a number, an
// object or an array, so the result may differ in type from the input. Other members are searched
// further down.
void redactMembers(nlohmann::ordered_json& node, const QStringList& members)
{
    if (node.is_object()) {
        for (auto& [key, value] : node.items()) {
            const bool secret = members.contains(QString::fromStdString(key), Qt::CaseInsensitive);
            const bool empty = value.is_null() ||
                               (value.is_string() && value.get_ref<const std::string&>().empty());
            if (secret && !empty)
                value = kMask.toStdString();
            else
                redactMembers(value, members);
        }
    } else if (node.is_array()) {
        for (auto& element : node)
            redactMembers(element, members);
    }
}

} // namespace

// At least 16 characters are needed. "subscription_settings" has 21 and no digit, so it stays;
// with a "2" added it is masked. Without a digit, masking starts at 33 characters.
bool isTokenLike(QStringView segment)
{
    if (segment.size() < kTokenMinLength)
        return false;
    bool hasDigit = false;
    for (QChar c : segment) {
        if (!isTokenChar(c))
            return false;
        hasDigit = hasDigit || c.isDigit();
    }
    // Long words ("subscription_settings") stay readable; anything with a
    // digit in it, or longer than a word gets, is treated as a credential.
    return hasDigit || segment.size() > kWordMaxLength;
}

QString redactUrl(const QUrl& url)
{
    // An empty QUrl also counts as invalid, but has nothing to hide and gives an empty string.
    if (!url.isValid())
        return url.isEmpty() ? QString() : QStringLiteral("<invalid address>");
    QString out = url.scheme().isEmpty() ? QString() : url.scheme() + u':';
    // The file scheme is named because its addresses usually have no host yet still need the two
    // slashes.
    if (url.host().size() > 0 || url.scheme() == u"file")
        out += QStringLiteral("//") + (url.userInfo().isEmpty() ? QString() : kMask + u'@') +
               url.host(QUrl::FullyEncoded) +
               (url.port() >= 0 ? u':' + QString::number(url.port()) : QString());
    // Encoded form keeps an escaped slash inside its segment and turns other scripts into token
    // characters: three letters é become 18 characters with digits, so that segment is masked.
    out += redactPath(url.path(QUrl::FullyEncoded));
    if (url.hasQuery())
        out += u'?' + redactQuery(url.query(QUrl::FullyEncoded));
    if (url.hasFragment())
        out += u'#' + redactFragment(url.fragment(QUrl::FullyEncoded));
    return out;
}

QString redactUrl(const QString& url)
{
    return redactUrl(QUrl(url));
}

QStringList defaultSecretMembers()
{
    return {QStringLiteral("auth_data"), QStringLiteral("token"), QStringLiteral("uuid"),
            QStringLiteral("subscribe_url"), QStringLiteral("password")};
}

QString redactJsonMembers(std::string_view json, const QStringList& members)
{
    // With exceptions switched off, a syntax error yields a discarded value, tested below.
    auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
    if (doc.is_discarded())
        return QStringLiteral("<%1 bytes, not JSON>").arg(json.size());
    redactMembers(doc, members);
    // Written out compactly, so the spacing of the input is lost while the order of members is
    // kept.
    return QString::fromStdString(doc.dump());
}

QString secretFingerprint(QByteArrayView secret)
{
    // Named outright, since the digest of nothing would look like that of a real secret.
    if (secret.isEmpty())
        return QStringLiteral("<empty>");
    const QByteArray digest = QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
    return QStringLiteral("sha256:") + QString::fromLatin1(digest.toHex().left(8));
}

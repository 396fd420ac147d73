/*
 * Builds an RFC 3161 request around a digest, posts it over HTTP and hands back the DER of the
 * token found in the answer. The address is checked first, then the request is encoded and sent,
 * and a local event loop collects the answer while a timer runs. Size limit and deadline share one
 * stop reason, which is examined before the HTTP status and the parsing. A token is returned only
 * once the service's status, the digest and the nonce have been matched against the request.
 */
#include "sign/Timestamp.h"

#include "sign/OpenSsl.h"
#include "sign/SigningKey.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <openssl/rand.h>

namespace sign {

namespace {

// 1 MiB (1,048,576 bytes), applied both to the length the service declares and to the bytes that
// really arrive.
constexpr qsizetype maxTimestampAnswer = 1 << 20;

// Encodes in two passes: the first, with no buffer, only measures. An encoding failure there gives
// an empty array.
QByteArray der(const TS_REQ* request)
{
    const int length = i2d_TS_REQ(request, nullptr);
    if (length <= 0)
        return {};
    QByteArray bytes(length, Qt::Uninitialized);
    // The encoder moves this pointer past what it writes, so it is kept apart from the array's
    // own.
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    i2d_TS_REQ(request, &p);
    return bytes;
}

} // namespace

void checkTimestampUrl(const QString& url)
{
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // An address typed without its scheme, such as "host/path", parses as a relative path with an
    // empty host and is refused here.
    if (!address.isValid() || address.host().isEmpty()
        || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        throw SigningError(QStringLiteral("L'indirizzo del servizio di marca temporale %1 non è valido: "
                                          "scrivilo per intero, con http:// o https://")
                               .arg(url));
}

QByteArray fetchTimestampToken(const QString& url, const QByteArray& sha256, int timeoutMs)
{
    checkTimestampUrl(url);
    auto refused = [&url](const QString& why) {
        return SigningError(QStringLiteral("Il servizio di marca temporale %1 non ha dato la marca: %2").arg(url, why));
    };

    // The request: the digest, a nonce that the answer must repeat, and the service's certificate.
    ERR_clear_error();
    TsReqPtr request(TS_REQ_new());
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    X509AlgorPtr algorithm(X509_ALGOR_new());
    Asn1IntegerPtr nonce(ASN1_INTEGER_new());
    unsigned char nonceBytes[8];
    if (!request || !imprint || !algorithm || !nonce || RAND_bytes(nonceBytes, sizeof nonceBytes) != 1)
        throw std::bad_alloc();
    // With the top bit clear (0xC3 becomes 0x43) the DER integer needs no leading zero byte.
    nonceBytes[0] &= 0x7f;   // a positive number
    BIGNUM* nonceNumber = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr);
    // The chain stops at the first failure. The imprint must be complete before it goes into the
    // request, because the TS setters copy what they are given; the local objects keep their own.
    const bool built = nonceNumber && BN_to_ASN1_INTEGER(nonceNumber, nonce.get())
                       && X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1
                       && TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1
                       && TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(sha256.constData())),
                                                 int(sha256.size())) == 1
                       && TS_REQ_set_version(request.get(), 1) == 1
                       && TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1
                       && TS_REQ_set_nonce(request.get(), nonce.get()) == 1 && TS_REQ_set_cert_req(request.get(), 1) == 1;
    BN_free(nonceNumber);
    if (!built)
        throw SigningError(withOpenSslReasons(QStringLiteral("La richiesta di marca temporale non si compone")));

    // Bounded like every other input: a token is a few KiB, and the whole exchange, however the
    // service dribbles its answer, ends at the deadline.
    QNetworkAccessManager network;
    QNetworkRequest post{QUrl(url)};
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/timestamp-query"));
    // The reply is a child of `network` and goes with it when the function ends, on a throw too.
    QNetworkReply* reply = network.post(post, der(request.get()));
    reply->setReadBufferSize(64 * 1024);
    QByteArray answer;
    enum class Stop { No, Deadline, TooLarge } stop = Stop::No;
    QEventLoop loop;
    // The first reason wins. It is recorded before the abort, because aborting emits finished, and
    // from then on take() must add nothing.
    auto abort = [&](Stop why) {
        if (stop == Stop::No) {
            stop = why;
            reply->abort();
        }
    };
    // Taken as it comes, never after the reply closed (Qt warns of a read on a closed device).
    auto take = [&] {
        if (stop != Stop::No || !reply->isOpen())
            return;
        // Reads at most one byte beyond the limit: with 1,048,000 bytes held it asks for 577. That
        // extra byte tells an answer of exactly 1 MiB from a larger one.
        answer += reply->read(maxTimestampAnswer + 1 - answer.size());
        if (answer.size() > maxTimestampAnswer)
            abort(Stop::TooLarge);
    };
    // Gives up early on a declared length that is too large; the header may be absent, so take()
    // still counts.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxTimestampAnswer)
            abort(Stop::TooLarge);
    });
    QObject::connect(reply, &QIODevice::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { abort(Stop::Deadline); });
    deadline.start(timeoutMs);
    // A reply already finished would not emit the signal again, and the loop would wait for the
    // deadline. User input is held back meanwhile.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Collects what was still buffered at the end. This can itself pass the limit, so the stop
    // reason is examined only afterwards.
    take();
    if (stop == Stop::Deadline)
        throw SigningError(QStringLiteral("Il servizio di marca temporale %1 non ha risposto in %2 s: riprova più tardi "
                                          "o controlla l'indirizzo")
                               .arg(url)
                               .arg((timeoutMs + 999) / 1000));
    if (stop == Stop::TooLarge)
        throw refused(QStringLiteral("la risposta supera 1 MiB, mentre una marca temporale è di pochi KiB"));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Status 0 means that no HTTP answer came. An answer such as 404 also sets an error, but is
    // reported below by its number.
    if (error != QNetworkReply::NoError && status == 0)
        throw SigningError(QStringLiteral("Il servizio di marca temporale %1 non risponde: %2").arg(url, errorText));
    if (status != 200)
        throw refused(QStringLiteral("risposta HTTP %1").arg(status));

    const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.constData());
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, long(answer.size())));
    if (!response)
        throw refused(QStringLiteral("la risposta non è una marca temporale"));
    const ASN1_INTEGER* granted = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()));
    const long state = ASN1_INTEGER_get(granted);
    if (state != 0 && state != 1)   // granted, granted with modifications
        throw refused(QStringLiteral("richiesta rifiutata (stato %1)").arg(state));
    // Both pointers belong to `response`, which must outlive the encoding at the end.
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    PKCS7* token = TS_RESP_get_token(response.get());
    if (!info || !token)
        throw refused(QStringLiteral("la risposta non contiene la marca"));
    // The token must stamp this digest and answer this request.
    const ASN1_OCTET_STRING* stamped = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    const ASN1_INTEGER* answeredNonce = TS_TST_INFO_get_nonce(info);
    // The nonce ties the token to this very request: an earlier answer for the same digest would
    // carry another one.
    if (!stamped || QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stamped)), ASN1_STRING_length(stamped)) != sha256
        || !answeredNonce || ASN1_INTEGER_cmp(answeredNonce, nonce.get()) != 0)
        throw refused(QStringLiteral("la marca non corrisponde alla richiesta"));

    // Only the token is encoded, without the status that wraps it in the answer.
    const int length = i2d_PKCS7(token, nullptr);
    if (length <= 0)
        throw refused(QStringLiteral("la marca non si legge"));
    QByteArray bytes(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    i2d_PKCS7(token, &out);
    return bytes;
}

} // namespace sign

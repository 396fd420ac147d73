/*
 * Collects each connection's bytes until a whole request is there, hands the body to the lab and
 * writes back one response, then closes. It all runs in signal handlers, so the thread that owns
 * the server needs a running event loop, and the lab's openssl call holds that loop up until it
 * ends.
 */
#pragma once

// An RFC 3161 service on 127.0.0.1 for the signing tests: a few lines of HTTP in front of the
// lab's `openssl ts -reply`.

#include "SigningLab.h"

#include <QHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

class TimestampServer : public QTcpServer {
public:
    explicit TimestampServer(const SigningLab& lab)
    {
        // No port is given, so the system picks a free one, which url() reads back.
        listen(QHostAddress::LocalHost);
        // The lab is held by reference and must outlive the server.
        connect(this, &QTcpServer::newConnection, this, [this, &lab] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s, &lab] {
                buffer_[s] += s->readAll();
                const QByteArray& b = buffer_[s];
                const qsizetype headerEnd = b.indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QRegularExpression lengthHeader(QStringLiteral("Content-Length: *(\\d+)"),
                                                      QRegularExpression::CaseInsensitiveOption);
                const auto m = lengthHeader.match(QString::fromLatin1(b.left(headerEnd)));
                const qsizetype length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                // The 4 is the blank line's own length: with headerEnd at 120 and a length of 70,
                // the body is complete at 194 bytes.
                if (b.size() < headerEnd + 4 + length)
                    return;
                // With answers at 2, the first two requests pass and the third gets a 503; refused
                // ones count in requests too.
                if (answers >= 0 && requests >= answers) {
                    ++requests;
                    s->write("HTTP/1.1 503 Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                    return;
                }
                ++requests;
                QByteArray reply;
                try {
                    reply = lab.timestampReply(b.mid(headerEnd + 4, length));
                } catch (const std::exception& e) {
                    qWarning("%s", e.what());
                    s->write("HTTP/1.1 500 Failed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                    return;
                }
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: "
                         + QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
                s->disconnectFromHost();
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(serverPort()); }
    int requests = 0;
    // How many requests get a timestamp; those after are refused (a service that stops). -1: all.
    int answers = -1;

private:
    QHash<QTcpSocket*, QByteArray> buffer_;
};

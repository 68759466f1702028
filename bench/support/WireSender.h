// A network wire for the benchmarks of the real program: listens on 127.0.0.1 and sends wire stories
// back to back to the first connection, each as soon as the connection takes it (a write waits while the
// program does not read), until it has sent its stories or is ended.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

class WireSender
{
public:
    // Sends story(0), story(1), ... up to `stories` of them (without end by default).
    explicit WireSender(std::function<QByteArray(qint64)> story,
                        qint64 stories = std::numeric_limits<qint64>::max())
        : story_(std::move(story)), stories_(stories)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        sender_ = std::thread([this] { run(); });
    }
    ~WireSender()
    {
        stop_.store(true);
        ::shutdown(listener_, SHUT_RDWR);
        const int peer = peer_.load();
        if (peer >= 0)
            ::shutdown(peer, SHUT_RDWR);
        if (sender_.joinable())
            sender_.join();
        if (peer >= 0)
            ::close(peer);
        if (listener_ >= 0)
            ::close(listener_);
    }
    WireSender(const WireSender&) = delete;
    WireSender& operator=(const WireSender&) = delete;

    quint16 port = 0;                    // 0 when it could not listen
    std::atomic<qint64> sentBytes{0};    // of whole stories
    std::atomic<qint64> sentStories{0};  // whose every write returned
    std::atomic<qint64> firstSentMs{-1}; // since the epoch
    std::atomic<qint64> lastSentMs{-1};  // once every story was sent

private:
    void run()
    {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        peer_.store(peer);
        for (qint64 n = 0; n < stories_ && !stop_.load(); ++n) {
            const QByteArray story = story_(n);
            qsizetype sent = 0;
            while (sent < story.size() && !stop_.load()) {
                const ssize_t wrote =
                    ::send(peer, story.constData() + sent, size_t(story.size() - sent), MSG_NOSIGNAL);
                if (wrote <= 0)
                    return;
                if (firstSentMs.load() < 0)
                    firstSentMs.store(QDateTime::currentMSecsSinceEpoch());
                sent += wrote;
            }
            sentBytes.fetch_add(sent);
            if (sent == story.size())
                sentStories.fetch_add(1);
        }
        if (!stop_.load())
            lastSentMs.store(QDateTime::currentMSecsSinceEpoch());
    }

    std::function<QByteArray(qint64)> story_;
    qint64 stories_;
    int listener_ = -1;
    std::atomic<int> peer_{-1};
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

/*
 * Presents one HTTP/2 request as a byte stream, with nghttp2 doing the protocol in memory and
 * Session moving its bytes over the transport. Written data waits in pending until readBody copies
 * it into frames, which flush sends; pump reads the transport and feeds nghttp2, whose callbacks
 * fill received or record the end or an error. Readers and writers both drive pump and flush and
 * wake each other through notify. start has to come first, then a flush, before the stream is
 * used.
 */
#include "net/h2_stream.h"

#include "net/buffer_pool.h"

#include <cstring>
#include <nghttp2/nghttp2.h>
#include <openssl/rand.h>

namespace clash::net {
namespace {

// Receive windows: what the server may send ahead of our reads.
constexpr int32_t kStreamWindow = 1 << 20;
constexpr int32_t kConnectionWindow = 4 << 20;
// Serialized frames gathered into one write to the transport.
constexpr size_t kWriteBatch = 256 * 1024;

// nghttp2 copies both strings at submission because no NO_COPY flag is set, so the views need to
// live only until then.
nghttp2_nv header(std::string_view name, std::string_view value)
{
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

} // namespace

// The nghttp2 session and the transport it runs over. Everything happens on
// the transport's executor; at most one coroutine reads the transport and
// one writes it, the others wait for `progress`.
struct H2Stream::Session
{
    // progress takes the executor from inner, not from the emptied parameter, which works because
    // inner is declared before it.
    explicit Session(std::unique_ptr<Stream> transport)
        : inner(std::move(transport)),
          progress(inner->executor(), asio::steady_timer::time_point::max())
    {}
    ~Session()
    {
        if (session)
            nghttp2_session_del(session);
    }

    bool start(const H2Options& options);
    awaitable<asio::error_code> flush();
    awaitable<asio::error_code> pump();
    awaitable<void> waitProgress() { co_await progress.async_wait(kNoThrow); }
    void notify() { progress.cancel(); } // the expiry stays at max: waits end only here
    asio::error_code failure() const { return error; }
    void fail(asio::error_code ec)
    {
        // The first error stays: a refusal noted in onHeader is not replaced by the reset that may
        // follow it.
        if (!error)
            error = ec;
        notify();
    }

    static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* out, size_t length, uint32_t* flags,
                            nghttp2_data_source*, void* user);
    static int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length,
                      void* user);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                        size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                        void* user);
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int onClose(nghttp2_session*, int32_t id, uint32_t code, void* user);

    std::unique_ptr<Stream> inner;
    nghttp2_session* session = nullptr;
    int32_t streamId = -1;
    asio::steady_timer progress;
    std::string received; // response body bytes not yet read, from receivedAt
    size_t receivedAt = 0;
    const uint8_t* pending = nullptr; // the writer's bytes the body has not taken yet
    size_t pendingSize = 0;
    bool bodyEnded = false; // shutdownWrite: the body ends once pending is sent
    bool peerEnded = false;
    bool reading = false;
    bool flushing = false;
    asio::error_code error;
};

// nghttp2 calls this from mem_send when it can send body data. With nothing pending it parks the
// body, and nghttp2 asks again only after nghttp2_session_resume_data; once bodyEnded is set it
// marks the end instead. A write of 40,000 bytes taken in 16,384-byte pieces needs three calls,
// the last returning 7,232.
ssize_t H2Stream::Session::readBody(nghttp2_session*, int32_t, uint8_t* out, size_t length,
                                    uint32_t* flags, nghttp2_data_source*, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (self->pendingSize == 0) {
        if (self->bodyEnded) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        return NGHTTP2_ERR_DEFERRED;
    }
    const size_t n = std::min(length, self->pendingSize);
    std::memcpy(out, self->pending, n);
    self->pending += n;
    self->pendingSize -= n;
    return static_cast<ssize_t>(n);
}

int H2Stream::Session::onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data,
                              size_t length, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (id == self->streamId)
        self->received.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

int H2Stream::Session::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                                size_t nameLength, const uint8_t* value, size_t valueLength,
                                uint8_t, void* user)
{
    auto* self = static_cast<Session*>(user);
    const std::string_view key(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view status(reinterpret_cast<const char*>(value), valueLength);
    // Anything but 200 (a wrong path or host) is a refusal of the tunnel.
    if (frame->hd.stream_id == self->streamId && key == ":status" && status != "200")
        self->fail(asio::error::connection_refused);
    return 0;
}

int H2Stream::Session::onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (frame->hd.stream_id == self->streamId && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
        self->peerEnded = true;
    return 0;
}

// Covers streams that end by reset as well as normal ones. peerEnded is set in both cases, but
// readSome looks at the error first, so a reset is not taken for a normal end.
int H2Stream::Session::onClose(nghttp2_session*, int32_t id, uint32_t code, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (id != self->streamId)
        return 0;
    if (code != NGHTTP2_NO_ERROR)
        self->fail(asio::error::connection_reset);
    self->peerEnded = true;
    return 0;
}

// Sets up the client session and queues the settings, window and request; nothing reaches the
// transport until flush. False means that nghttp2 refused the session or the request.
bool H2Stream::Session::start(const H2Options& options)
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* option = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0)
        return false;
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onClose);
    nghttp2_option_new(&option);
    // The window opens as the caller reads, not as frames arrive.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // this becomes the user pointer of every callback, so a Session must keep its address for
    // life.
    const int made = nghttp2_session_client_new2(&session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0)
        return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    };
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // Stream 0 stands for the whole connection, whose window the settings entry above does not
    // change.
    nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);

    // One of the names, at random, as the transport's clients do.
    std::string host = options.hosts.empty() ? std::string() : options.hosts.front();
    if (options.hosts.size() > 1) {
        unsigned char pick = 0;
        RAND_bytes(&pick, 1);
        host = options.hosts[pick % options.hosts.size()];
    }
    const nghttp2_nv head[] = {
        header(":method", "PUT"),
        header(":scheme", "https"),
        header(":path", options.path),
        header(":authority", host),
    };
    nghttp2_data_provider body{};
    body.read_callback = readBody;
    streamId = nghttp2_submit_request(session, nullptr, head, std::size(head), &body, this);
    return streamId > 0;
}

// Writes every frame nghttp2 has ready; one writer at a time.
awaitable<asio::error_code> H2Stream::Session::flush()
{
    // Another waiter may have taken the turn first, hence the loop. Two writers at once would
    // interleave frames on the transport.
    while (flushing)
        co_await waitProgress();
    flushing = true;
    std::string batch;
    asio::error_code ec;
    for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n < 0) {
            ec = asio::error::invalid_argument;
            break;
        }
        if (n > 0)
            batch.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        // Sixteen data frames of 16,384 bytes plus 9-byte headers make 262,288 bytes, just over
        // the 262,144 limit, and go out together; n == 0 sends whatever is left.
        if (n > 0 && batch.size() < kWriteBatch)
            continue; // gather more frames into this write
        if (!batch.empty()) {
            std::tie(ec, std::ignore) = co_await inner->write(asio::buffer(batch));
            batch.clear();
            if (ec)
                break;
        }
        if (n == 0)
            break;
    }
    flushing = false;
    if (ec)
        fail(ec);
    notify();
    // The session's error, not only this write's, so a failure met elsewhere reaches the caller
    // too.
    co_return error;
}

// Reads the transport once and lets nghttp2 take the frames; when another
// coroutine is reading already, waits for what it brings.
awaitable<asio::error_code> H2Stream::Session::pump()
{
    if (error)
        co_return error;
    if (reading) {
        co_await waitProgress();
        co_return error;
    }
    reading = true;
    auto buffer = BufferPool::instance().acquire();
    auto [ec, n] = co_await inner->readSome(asio::buffer(buffer.data(), BufferPool::kBufferSize));
    reading = false;
    // Bytes are parsed before ec is looked at, since they may carry the end of the stream that
    // turns the eof below into a normal finish.
    if (n > 0) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        if (nghttp2_session_mem_recv(session, bytes, n) < 0)
            ec = asio::error::invalid_argument;
    }
    buffer.release();
    if (ec && !(ec == asio::error::eof && peerEnded))
        fail(ec == asio::error::eof ? asio::error::connection_reset : ec);
    notify();
    // Acknowledgements and window updates go out at once.
    co_return co_await flush();
}

// Waiting coroutines wake with an error. The transport itself lives until the last owner of the
// session, perhaps a detached flush, lets go.
H2Stream::~H2Stream()
{
    m_session->fail(asio::error::operation_aborted);
}

Executor H2Stream::executor()
{
    return m_session->inner->executor();
}

awaitable<IoResult> H2Stream::readSome(asio::mutable_buffer buffer)
{
    Session& s = *m_session;
    for (;;) {
        // Buffered bytes go out before an error or the end is reported. With 100 bytes stored and
        // a 60-byte buffer, one read moves receivedAt to 60, the next copies 40 and clears the
        // string.
        const size_t available = s.received.size() - s.receivedAt;
        if (available > 0 && buffer.size() > 0) {
            const size_t n = std::min(available, buffer.size());
            std::memcpy(buffer.data(), s.received.data() + s.receivedAt, n);
            s.receivedAt += n;
            if (s.receivedAt == s.received.size()) {
                s.received.clear();
                s.receivedAt = 0;
            }
            // Returns n bytes of window to the server; the flush sends any update this produces.
            nghttp2_session_consume(s.session, s.streamId, n);
            co_await s.flush();
            co_return IoResult{asio::error_code(), n};
        }
        if (s.error)
            co_return IoResult{s.error, 0};
        if (s.peerEnded)
            co_return IoResult{asio::error::eof, 0};
        co_await s.pump();
    }
}

awaitable<IoResult> H2Stream::write(asio::const_buffer buffer)
{
    Session& s = *m_session;
    if (s.bodyEnded)
        co_return IoResult{asio::error::shut_down, 0};
    while (s.pendingSize > 0 && !s.error)
        co_await s.waitProgress(); // another write is under way
    s.pending = static_cast<const uint8_t*>(buffer.data());
    s.pendingSize = buffer.size();
    // The body must never read the caller's buffer after this call ends.
    struct Forget
    {
        Session& session;
        // Runs on every way out, including destruction of the suspended coroutine; a later
        // readBody then finds nothing pending.
        ~Forget() { session.pendingSize = 0; }
    } forget{s};
    // Wakes a body that readBody deferred earlier; without it nghttp2 would not ask for the new
    // bytes.
    nghttp2_session_resume_data(s.session, s.streamId);
    for (;;) {
        co_await s.flush();
        if (s.error)
            co_return IoResult{s.error, 0};
        // Zero means the last bytes were copied into frames and the flush above has sent them.
        if (s.pendingSize == 0)
            co_return IoResult{asio::error_code(), buffer.size()};
        // The server's window is full: its updates come with the next frames.
        co_await s.pump();
    }
}

awaitable<asio::error_code> H2Stream::waitReadable()
{
    const Session& s = *m_session;
    if (s.received.size() > s.receivedAt || s.error || s.peerEnded)
        co_return asio::error_code();
    co_return co_await m_session->inner->waitReadable();
}

void H2Stream::shutdownWrite()
{
    Session& s = *m_session;
    if (s.bodyEnded)
        return;
    s.bodyEnded = true;
    nghttp2_session_resume_data(s.session, s.streamId);
    // This call cannot wait; the flush owns a share of the session.
    asio::co_spawn(
        s.inner->executor(),
        [](std::shared_ptr<Session> session) -> awaitable<void> {
            // The session is a parameter because the coroutine frame keeps those; a capture would
            // be gone with the temporary lambda once flush suspends.
            co_await session->flush();
        }(m_session),
        asio::detached);
}

void H2Stream::close()
{
    // Set before the transport closes, so that pending operations report operation_aborted rather
    // than the transport's own error.
    m_session->fail(asio::error::operation_aborted);
    m_session->inner->close();
}

// Success means that the preface and request head were written, not that the server accepted them.
// inner belongs to the session from here on and is destroyed with it on failure.
awaitable<Result<std::unique_ptr<Stream>>> openH2Stream(std::unique_ptr<Stream> inner,
                                                        H2Options options)
{
    using R = Result<std::unique_ptr<Stream>>;
    auto session = std::make_shared<H2Stream::Session>(std::move(inner));
    if (!session->start(options))
        co_return R::failure("HTTP/2 session could not start");
    if (auto ec = co_await session->flush())
        co_return R::failure("HTTP/2 preface: " + ec.message());
    co_return std::unique_ptr<Stream>(new H2Stream(std::move(session)));
}

} // namespace clash::net

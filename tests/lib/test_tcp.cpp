// Tests of the TCP transport over loopback. A thread of the test plays the
// sync editor. The resolver is replaced for names the test arms, so that a
// name can be made to resolve to several addresses in a chosen order; all
// other names go to the system's resolver.
#include "editor_wire.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Scripted resolver

struct FakeAddr {
    int family;           // AF_INET (127.0.0.1) or AF_INET6 (::1)
    unsigned short port;  // in host order
};

// Shared by the interposed getaddrinfo and freeaddrinfo and by the tests. While armed, only calls
// for `name` are answered here and recorded in order. `services` and `hints_null` get one entry
// each per such call, in the same order. `lists` holds the heads of lists that were handed out and
// not yet freed.
struct FakeResolver {
    // While false, every name goes to the system's resolver, so a fresh FakeResolver changes
    // nothing for tests that do not arm it.
    bool armed = false;
    std::string name;             // the only name answered here
    std::vector<FakeAddr> addrs;  // empty: the name does not resolve
    // One entry per call for the armed name, with the service text or "<null>". It is recorded
    // even when the name then fails to resolve.
    std::vector<std::string> services;
    std::vector<bool> hints_null;
    // A head is inserted when a list is handed out and erased when it is freed, so an empty set
    // after a connect means the caller released its list.
    std::set<struct addrinfo *> lists;
};

// SetUp replaces it with a fresh value before each test and TearDown disarms it. Tests that loop
// over cases reset it per case, so records never carry over.
FakeResolver g_resolver;

// `ai` is the first member, so a pointer to it is also the start of the calloc'd block. That lets
// freeaddrinfo release an entry with free(ai). `sa` is the storage that `ai_addr` points into, so
// each entry takes a single allocation.
struct FakeEntry {
    struct addrinfo ai;
    struct sockaddr_storage sa;
};

// Builds the list in the order of `addrs`, each entry a loopback address with the given port.
// calloc zeroes the fields not set here, so `ai_next` of the last entry is null and there is no
// canonical name. An empty vector yields nullptr.
struct addrinfo *fake_list(const std::vector<FakeAddr> &addrs)
{
    // `tail` always points at the link to fill next, starting at `head`, so appending keeps the
    // order without a special case for the first entry.
    struct addrinfo *head = nullptr, **tail = &head;
    for (const FakeAddr &a : addrs) {
        FakeEntry *e = (FakeEntry *)calloc(1, sizeof(FakeEntry));
        e->ai.ai_family = a.family;
        e->ai.ai_socktype = SOCK_STREAM;
        e->ai.ai_protocol = IPPROTO_TCP;
        e->ai.ai_addr = (struct sockaddr *)&e->sa;
        // Any family other than AF_INET gets the IPv6 loopback.
        if (a.family == AF_INET) {
            struct sockaddr_in *sin = (struct sockaddr_in *)&e->sa;
            sin->sin_family = AF_INET;
            sin->sin_port = htons(a.port);
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            e->ai.ai_addrlen = sizeof(*sin);
        } else {
            struct sockaddr_in6 *sin6 = (struct sockaddr_in6 *)&e->sa;
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(a.port);
            sin6->sin6_addr = in6addr_loopback;
            e->ai.ai_addrlen = sizeof(*sin6);
        }
        *tail = &e->ai;
        tail = &e->ai.ai_next;
    }
    return head;
}

}  // namespace

// Being defined in the test program, this interposes on the library's lookups. Names it does not
// answer are passed on to the next definition, found through RTLD_NEXT.
extern "C" int getaddrinfo(const char *__restrict node, const char *__restrict service,
                           const struct addrinfo *__restrict hints, struct addrinfo **__restrict res)
{
    // A lookup is answered here only when armed, with a non-null node exactly equal to the armed
    // name.
    if (g_resolver.armed && node && g_resolver.name == node) {
        // Recorded before the empty check, so a name armed with no addresses still logs its
        // service text; PortReachesResolverAsDecimalText relies on this.
        g_resolver.services.push_back(service ? service : "<null>");
        g_resolver.hints_null.push_back(hints == nullptr);
        if (g_resolver.addrs.empty())
            return EAI_NONAME;
        *res = fake_list(g_resolver.addrs);
        g_resolver.lists.insert(*res);
        return 0;
    }
    typedef int (*fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    // Looked up once, on the first call passed through; initialising a function-local static is
    // thread-safe in C++.
    static fn real = (fn)dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, res);
}

extern "C" void freeaddrinfo(struct addrinfo *ai) noexcept
{
    // erase returns 1 only for a head that fake_list made and getaddrinfo handed out; every other
    // pointer goes to the real freeaddrinfo.
    if (g_resolver.lists.erase(ai)) {
        while (ai) {
            struct addrinfo *next = ai->ai_next;
            // This frees the whole FakeEntry, because `ai` sits at its start.
            free(ai);
            ai = next;
        }
        return;
    }
    typedef void (*fn)(struct addrinfo *);
    static fn real = (fn)dlsym(RTLD_NEXT, "freeaddrinfo");
    real(ai);
}

namespace {

// ---------------------------------------------------------------------------
// Sockets on the editor's side

int open_fds()
{
    // Counts the names in /proc/self/fd. The directory's own descriptor is counted too, but
    // equally on every call, so two counts still compare. Returns -1 when /proc cannot be opened.
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    // Descriptor entries are digits, so skipping names that start with '.' drops only "." and
    // "..".
    while (struct dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            n++;
    closedir(dir);
    return n;
}

// A loopback socket bound to a free port; listening, or bound only (then a
// connection to it is refused). -1 if it cannot be made.
int loopback_socket(int family, bool listening, unsigned short *port)
{
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The zeroed storage leaves port 0, so bind picks a free port and getsockname reads it back
    // into the same storage.
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    socklen_t len;
    if (family == AF_INET) {
        struct sockaddr_in *sin = (struct sockaddr_in *)&ss;
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(*sin);
    } else {
        struct sockaddr_in6 *sin6 = (struct sockaddr_in6 *)&ss;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_loopback;
        len = sizeof(*sin6);
    }
    // The backlog of 4 matters only for the listening case. On any failure the socket is closed so
    // no descriptor is left behind.
    if (bind(fd, (struct sockaddr *)&ss, len) != 0 || (listening && listen(fd, 4) != 0) ||
        getsockname(fd, (struct sockaddr *)&ss, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(family == AF_INET ? ((struct sockaddr_in *)&ss)->sin_port
                                    : ((struct sockaddr_in6 *)&ss)->sin6_port);
    return fd;
}

// A loopback listener whose backlog is full, so that the system drops
// every further connection request without an answer, as a black-holed
// address does: the listener, then the queued requests that fill it. Its
// port in *port; empty if it cannot be made.
std::vector<int> silent_listener(int family, unsigned short *port)
{
    // The socket is made unlistening first so that this line can listen with a backlog of 0. The
    // two queued requests below fill that backlog. If listen fails here, an empty vector is
    // returned.
    int listener = loopback_socket(family, false, port);
    if (listener < 0 || listen(listener, 0) != 0)
        return {};
    std::vector<int> fds = { listener };
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // The bound address is read back to be the target of the filler connections.
    getsockname(listener, (struct sockaddr *)&ss, &len);
    for (int i = 0; i < 2; i++) {
        // The sockets are non-blocking, so connect returns at once even though the request is
        // never accepted; its result is not checked. They stay open to keep the queue full, and
        // the caller closes them with the listener.
        int f = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (struct sockaddr *)&ss, len);
        fds.push_back(f);
    }
    return fds;
}

// Waits up to five seconds for `fd` to become readable.
bool wait_readable(int fd)
{
    struct pollfd p = { fd, POLLIN, 0 };
    // poll also reports > 0 for a hang-up or error, so a closed peer counts as readable and the
    // following recv then returns 0.
    return poll(&p, 1, 5000) > 0;
}

// Receives exactly `n` bytes, or fewer if the peer closes or goes quiet.
std::string recv_exact(int fd, size_t n)
{
    std::string s;
    char buf[256];
    // Each pass waits first, so a peer that goes quiet ends the loop after five seconds instead of
    // blocking in recv.
    while (s.size() < n && wait_readable(fd)) {
        // Reads at most min(remaining, 256) bytes. For example, n = 600 gives 256, 256, then 88.
        size_t want = n - s.size() < sizeof(buf) ? n - s.size() : sizeof(buf);
        ssize_t got = recv(fd, buf, want, 0);
        // 0 is an orderly close and a negative value is an error; either way the bytes gathered so
        // far are returned.
        if (got <= 0)
            break;
        s.append(buf, (size_t)got);
    }
    return s;
}

void send_all(int fd, const std::string &s)
{
    // Expects one send to take the whole string. A failed ASSERT returns only from this helper.
    // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
}

// Accepts one connection within five seconds; -1 if none came.
int accept_one(int listener)
{
    // The wait keeps accept from blocking forever when the device never connects.
    if (!wait_readable(listener))
        return -1;
    return accept(listener, nullptr, nullptr);
}

using wire::kGreeting;
using wire::kReply;

// An editor that answers one connection with `reply` and then runs `then`.
struct Editor {
    int listener = -1;
    unsigned short port = 0;
    std::thread thread;
    std::string greeting;  // what the device sent first
    bool saw_eof = false;  // the device closed its side after the greeting

    void start(int family, const std::string &reply, std::function<void(int)> then = nullptr)
    {
        // If this assertion fails it returns from start before any thread exists, and stop then
        // has only the listener state to handle.
        listener = loopback_socket(family, true, &port);
        ASSERT_GE(listener, 0);
        // The thread copies `reply` and `then` but writes `greeting` through `this`. The test may
        // read it only after stop() has joined the thread.
        thread = std::thread([this, reply, then] {
            int c = accept_one(listener);
            if (c < 0)
                return;
            // Reads exactly the greeting's length. Fewer bytes come back if the device closes or
            // stays silent for five seconds.
            greeting = recv_exact(c, kGreeting.size());
            // An empty reply sends nothing. The result is not checked, because a device that has
            // already gone is a case the tests provoke.
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (then)
                then(c);
            // The connection is closed only after `then` returns; tests hold it open inside `then`
            // to keep the editor present.
            close(c);
        });
    }

    // Joins before closing the listener, so the thread is never left waiting on a closed
    // descriptor. Calling stop twice does nothing the second time. A thread still in accept_one
    // keeps the join waiting up to five seconds.
    void stop()
    {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
        listener = -1;
    }

    // Runs stop, so the thread is joined even when an assertion ends a test early.
    ~Editor() { stop(); }
};

class Tcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new device, unconnected.
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        // Drops whatever an earlier test armed or recorded.
        g_resolver = FakeResolver();
    }

    void TearDown() override
    {
        // The device is destroyed before the resolver is disarmed.
        sync_destroy_device(d_);
        g_resolver.armed = false;
    }

    bool connected() const { return sync_is_connected(d_) != 0; }

    // Updates the device until the editor has answered the greeting (0) or
    // the connection is lost (-1); -2 when neither happens within 10 s.
    int greeting_outcome()
    {
        // The deadline is 10 s, well above the 3 s one address is given.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Checked before each update, so a greeting already answered during connect returns 0
            // without another update.
            if (sync_editor_ready(d_))
                return 0;
            // Any nonzero result from sync_update is taken as a lost connection.
            if (sync_update(d_, 0, nullptr, nullptr) != 0)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -2;
    }

    sync_device *d_ = nullptr;
};

// ---------------------------------------------------------------------------

TEST_F(Tcp, RefusedConnectionFailsAndLeavesNoDescriptorOpen)
{
    unsigned short port = 0;
    // Bound but not listening, so every connection to `port` is refused.
    int bound = loopback_socket(AF_INET, false, &port);
    ASSERT_GE(bound, 0);
    // Counted after the bound socket exists, so only descriptors the device leaves behind change
    // the count.
    int before = open_fds();
    // With 100 attempts, one leaked socket per failure would show up as 100 extra descriptors.
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(sync_tcp_connect(d_, "127.0.0.1", port), -1) << "attempt " << i;
    EXPECT_EQ(open_fds(), before);
    EXPECT_FALSE(connected());
    // An unconnected device reports -1 from sync_update.
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
    close(bound);
}

TEST_F(Tcp, NameIsTriedAddressByAddress)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, bool>> addrs;  // family, listening
    } cases[] = {
        { "::1 refused, then 127.0.0.1", { { AF_INET6, false }, { AF_INET, true } } },
        { "127.0.0.1 refused, then ::1", { { AF_INET, false }, { AF_INET6, true } } },
        { "two refused, then the third", { { AF_INET, false }, { AF_INET6, false }, { AF_INET, true } } },
        { "the first connects", { { AF_INET, true }, { AF_INET6, false } } },
    };
    // Each case gets a fresh Editor, resolver and, at its end, a fresh device, so no case sees
    // another's connection or records.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> refused;
        Editor editor;
        g_resolver = FakeResolver();
        g_resolver.armed = true;
        g_resolver.name = "localhost";
        // The addresses reach the resolver's list in the order given, which is the order the
        // device must try them. Each case has exactly one listening address.
        for (auto [family, listening] : c.addrs) {
            if (listening) {
                editor.start(family, kReply);
                g_resolver.addrs.push_back({ family, editor.port });
            } else {
                unsigned short port = 0;
                int fd = loopback_socket(family, false, &port);
                ASSERT_GE(fd, 0);
                refused.push_back(fd);
                g_resolver.addrs.push_back({ family, port });
            }
        }
        // The count includes the refused sockets and the editor's listener, both still open.
        int before = open_fds();
        // 1338 matches none of the sockets; it only reaches the resolver as service text, and the
        // ports come from the armed list.
        EXPECT_EQ(sync_tcp_connect(d_, "localhost", 1338), 0);
        EXPECT_TRUE(connected());
        // Joining means the editor has read the greeting, so `greeting` is safe to read.
        editor.stop();
        EXPECT_EQ(editor.greeting, kGreeting);
        // A single lookup for the whole connect, whatever the number of addresses tried.
        EXPECT_EQ(g_resolver.services, std::vector<std::string>{ "1338" });
        EXPECT_EQ(g_resolver.hints_null, std::vector<bool>{ true });
        EXPECT_TRUE(g_resolver.lists.empty()) << "the address list is released";
        // The connection took the place of the closed listener; no refused
        // attempt left a socket behind.
        EXPECT_EQ(open_fds(), before);
        // A new device, so the next case starts unconnected. TearDown destroys the one left at the
        // end.
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        // The refused sockets are closed only after the count check, since `before` included them.
        for (int fd : refused)
            close(fd);
    }
}

TEST_F(Tcp, AddressThatNeverAnswersHasItsTurnThenTheNextIsTried)
{
    // Each address gets 3 s; the resolver without hints lists an address
    // once per socket type, and it is tried once.
    enum Kind { SILENT, LISTENING };
    // The 6 s bound allows one 3 s turn for a silent address plus margin. In the case listing ::1
    // three times, trying each entry would take about 9 s and fail the bound.
    struct Case {
        const char *what;
        std::vector<std::pair<int, Kind>> addrs;  // family, kind
        int greeting;                             // greeting_outcome()
        double most_seconds;                      // to that outcome
    } cases[] = {
        { "::1 silent, then 127.0.0.1", { { AF_INET6, SILENT }, { AF_INET, LISTENING } }, 0, 6.0 },
        { "127.0.0.1 silent, then ::1", { { AF_INET, SILENT }, { AF_INET6, LISTENING } }, 0, 6.0 },
        { "::1 silent, listed three times, then 127.0.0.1",
          { { AF_INET6, SILENT }, { AF_INET6, SILENT }, { AF_INET6, SILENT }, { AF_INET, LISTENING } },
          0,
          6.0 },
        { "127.0.0.1 silent alone: given up", { { AF_INET, SILENT } }, -1, 6.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> silent;
        Editor editor;
        g_resolver = FakeResolver();
        g_resolver.armed = true;
        g_resolver.name = "dual-stack.test";
        // Indexed by `family == AF_INET6`: [0] for IPv4, [1] for IPv6. Repeated silent entries of
        // one family share one listener, so they are the same address and port.
        unsigned short silent_port[2] = { 0, 0 };
        for (auto [family, kind] : c.addrs) {
            if (kind == LISTENING) {
                editor.start(family, kReply);
                g_resolver.addrs.push_back({ family, editor.port });
                continue;
            }
            unsigned short &port = silent_port[family == AF_INET6];
            // A port of 0 means no silent listener exists yet for this family.
            if (port == 0) {
                std::vector<int> fds = silent_listener(family, &port);
                ASSERT_FALSE(fds.empty());
                silent.insert(silent.end(), fds.begin(), fds.end());
            }
            g_resolver.addrs.push_back({ family, port });
        }
        int before = open_fds();
        auto start = std::chrono::steady_clock::now();
        // connect succeeds even with a silent address first, so the attempt goes on during the
        // updates in greeting_outcome. The message explains a -1 here.
        ASSERT_EQ(sync_tcp_connect(d_, "dual-stack.test", 1338), 0) << "the silent address refused";
        EXPECT_EQ(greeting_outcome(), c.greeting);
        // Measured from just before connect, so the time spent inside connect counts towards the
        // bound.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, c.most_seconds);
        editor.stop();
        // With -1, the silent address alone was given up, and the editor thread accepted nothing.
        if (c.greeting == 0) {
            EXPECT_EQ(editor.greeting, kGreeting);
            EXPECT_TRUE(connected());
        } else {
            EXPECT_FALSE(connected());
        }
        // The given-up attempt left no socket behind; the connection took
        // the place of the closed listener.
        EXPECT_EQ(open_fds(), before);
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        // Closed after the count check, since `before` included the listener and its queued
        // requests.
        for (int fd : silent)
            close(fd);
    }
}

TEST_F(Tcp, PortReachesResolverAsDecimalText)
{
    struct Case {
        unsigned short port;
        const char *text;
    } cases[] = { { 1338, "1338" }, { 65535, "65535" }, { 0, "0" }, { 80, "80" } };
    // Armed with no addresses, so each lookup fails with EAI_NONAME and connect returns -1, but
    // each service text is still recorded.
    g_resolver.armed = true;
    g_resolver.name = "editor.example.test";
    // Covers both ends of the port range, 0 and 65535, as well as typical values.
    for (const Case &c : cases)
        EXPECT_EQ(sync_tcp_connect(d_, "editor.example.test", c.port), -1);
    std::vector<std::string> expected;
    for (const Case &c : cases)
        expected.push_back(c.text);
    // One entry per connect, in call order.
    EXPECT_EQ(g_resolver.services, expected);
}

TEST_F(Tcp, UnresolvableNameFails)
{
    int before = open_fds();
    // The resolver is disarmed, so this name goes to the system's resolver; the .invalid top-level
    // name is reserved never to resolve.
    EXPECT_EQ(sync_tcp_connect(d_, "no-such-editor.invalid", 1338), -1);
    EXPECT_EQ(open_fds(), before);
    EXPECT_FALSE(connected());
}

TEST_F(Tcp, NullArgumentsFail)
{
    // sync_connect also refuses a null device.
    EXPECT_EQ(sync_tcp_connect(nullptr, "127.0.0.1", 1338), -1);
    EXPECT_EQ(sync_tcp_connect(d_, nullptr, 1338), -1);
    EXPECT_EQ(sync_connect(nullptr, "127.0.0.1", 1338), -1);
}

TEST_F(Tcp, WrongGreetingClosesThePeersSocket)
{
    struct Case {
        const char *what;
        std::string reply;
    } cases[] = {
        { "wrong last byte", "hello, demo?" },
        { "short reply", "hello" },
        { "no reply", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Editor editor;
        // Written by the editor thread through the reference capture. It is read only after stop()
        // has joined that thread.
        bool saw_eof = false;
        // Counted before the editor starts. Its listener is closed by stop(), so the counts match
        // only if the device's socket is also closed.
        int before = open_fds();
        editor.start(AF_INET, c.reply, [&](int fd) {
            // A reply shorter than kReply is followed by a half-close, so the device meets end of
            // stream instead of waiting out its own time. The empty reply is half-closed too.
            if (c.reply.size() < kReply.size())
                shutdown(fd, SHUT_WR);  // the device waits for the rest until the peer closes
            char b;
            // True only if, within five seconds, the device's side reads as closed: readable, with
            // recv returning 0.
            saw_eof = wait_readable(fd) && recv(fd, &b, 1, 0) == 0;
        });
        // The answer is read in the updates after connecting, if not at once.
        if (sync_tcp_connect(d_, "127.0.0.1", editor.port) == 0) {
            EXPECT_EQ(greeting_outcome(), -1);
        }
        editor.stop();
        EXPECT_EQ(editor.greeting, kGreeting);
        EXPECT_TRUE(saw_eof) << "the device closed its socket";
        EXPECT_FALSE(connected());
        EXPECT_EQ(open_fds(), before);
    }
}

TEST_F(Tcp, ConnectionCarriesTheProtocolBothWays)
{
    // The track is requested before connecting; the editor then expects the six bytes of its
    // request after the greeting.
    const sync_track *t = sync_get_track(d_, "a");
    ASSERT_NE(t, nullptr);
    Editor editor;
    std::string request, report;
    // The promise keeps the editor's connection open until the test has seen both callbacks.
    // set_value releases it, and wait_for caps the hold at 10 s.
    std::promise<void> hang_up;
    std::future<void> hang_up_now = hang_up.get_future();
    editor.start(AF_INET6, kReply, [&](int fd) {
        request = recv_exact(fd, 6);
        // Three messages in one send, so the device must split them from a single read.
        send_all(fd, wire::set_key(0, 2, 1.5f, KEY_LINEAR) + wire::set_row(42) + wire::pause(1));
        report = recv_exact(fd, 5);
        hang_up_now.wait_for(std::chrono::seconds(10));
    });
    ASSERT_EQ(sync_tcp_connect(d_, "::1", editor.port), 0);

    struct Host {
        std::vector<std::string> log;
    } host;
    // Capture-less lambdas convert to plain function pointers. `p` is the `&host` passed to
    // sync_update. The third callback always returns 1.
    sync_cb cb = {
        [](void *p, int flag) { ((Host *)p)->log.push_back("pause " + std::to_string(flag)); },
        [](void *p, int row) { ((Host *)p)->log.push_back("set_row " + std::to_string(row)); },
        [](void *) { return 1; },
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Updates until both callbacks have fired. Every update must succeed while the editor holds
    // the connection open.
    while (host.log.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(sync_update(d_, 7, &cb, &host), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Only after this does the editor close the connection, which the loop below waits to notice.
    hang_up.set_value();
    editor.stop();
    EXPECT_EQ(request, std::string("\x02\x00\x00\x00\x01"
                                   "a",
                                   6));
    // The callbacks fire in the order the messages were sent.
    EXPECT_EQ(host.log, (std::vector<std::string>{ "set_row 42", "pause 1" }));
    ASSERT_EQ(t->num_keys, 1);
    EXPECT_EQ(t->keys[0].row, 2);
    EXPECT_EQ(t->keys[0].value, 1.5f);
    EXPECT_EQ(t->keys[0].type, KEY_LINEAR);
    EXPECT_EQ(report, std::string("\x03\x00\x00\x00\x07", 5));

    // The editor has gone: the next update notices and lets go.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // sync_update's result is not checked here, since the loss is expected to show as a failure.
    while (connected() && std::chrono::steady_clock::now() < deadline) {
        sync_update(d_, 7, &cb, &host);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(connected());
}

TEST_F(Tcp, MessageArrivingInPiecesIsAssembledNotTakenForALoss)
{
    // TCP may deliver one message in several pieces; the device must wait for
    // the rest instead of dropping the connection on the first short read.
    const sync_track *t = sync_get_track(d_, "a");
    ASSERT_NE(t, nullptr);
    Editor editor;
    std::promise<void> hang_up;
    std::future<void> hang_up_now = hang_up.get_future();
    editor.start(AF_INET, kReply, [&](int fd) {
        recv_exact(fd, 6);  // GET_TRACK "a"
        const std::string key = wire::set_key(0, 3, 2.5f, KEY_SMOOTH);
        // The first six bytes arrive 100 ms before the rest, so updates in between see only part
        // of the message.
        send_all(fd, key.substr(0, 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_all(fd, key.substr(6));
        hang_up_now.wait_for(std::chrono::seconds(10));
    });
    ASSERT_EQ(sync_tcp_connect(d_, "127.0.0.1", editor.port), 0);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends on the key arriving, on the connection dropping or at the deadline; the connected()
    // check below tells which.
    while (t->num_keys == 0 && connected() && std::chrono::steady_clock::now() < deadline) {
        // Every update must return 0 even while only part of the message is in.
        EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(connected());
    hang_up.set_value();
    editor.stop();
    ASSERT_EQ(t->num_keys, 1);
    EXPECT_EQ(t->keys[0].row, 3);
    EXPECT_EQ(t->keys[0].value, 2.5f);
    EXPECT_EQ(t->keys[0].type, KEY_SMOOTH);
}

TEST_F(Tcp, SendToVanishedEditorFailsWithoutKillingTheProcess)
{
    Editor editor;
    editor.start(AF_INET, kReply);
    ASSERT_EQ(sync_tcp_connect(d_, "127.0.0.1", editor.port), 0);
    ASSERT_EQ(greeting_outcome(), 0);
    editor.stop();  // the editor has closed its end
    // New tracks are requested at once; the sends soon meet a reset
    // connection, which must show up as a failure, not as SIGPIPE.
    for (int i = 0; i < 500 && connected(); i++) {
        std::string name = "t" + std::to_string(i);
        // A track is still returned after the sends start failing.
        EXPECT_NE(sync_get_track(d_, name.c_str()), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(connected());
    // Once the loss is noticed, sync_update returns -1.
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
}

TEST_F(Tcp, DescriptorBeyondSelectRangeIsRefused)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The test is skipped if the hard limit is below FD_SETSIZE + 64.
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < FD_SETSIZE + 64)
        GTEST_SKIP() << "descriptor limit too low to reach FD_SETSIZE";
    struct rlimit raised = rl;
    // Only the soft limit is raised, and only when it is below FD_SETSIZE + 64; the hard limit
    // stays, as an unprivileged process may not raise it.
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < FD_SETSIZE + 64)
        raised.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    Editor editor;
    // Started before the fillers, so the editor's listener lies below FD_SETSIZE.
    editor.start(AF_INET, kReply);
    // Fill every descriptor below FD_SETSIZE.
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    std::vector<int> fillers;
    for (;;) {
        // dup returns the lowest free descriptor, so the loop fills every gap below FD_SETSIZE.
        // Any socket the device opens next gets a number of FD_SETSIZE or more.
        int fd = dup(null_fd);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd >= FD_SETSIZE - 1)
            break;
    }
    // Counted with the fillers in place; a socket made and then refused must be closed again.
    int before = open_fds();
    EXPECT_EQ(sync_tcp_connect(d_, "127.0.0.1", editor.port), -1);
    EXPECT_EQ(open_fds(), before);
    for (int fd : fillers)
        close(fd);
    // Unblock the editor if the connection was never made.
    int poke = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(editor.port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(poke, (struct sockaddr *)&sin, sizeof(sin));
    close(poke);
    editor.stop();
    close(null_fd);
    // The descriptor limits saved at the start are restored for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

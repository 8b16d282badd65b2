// platformTool on Linux (and, with the few Linux-only calls replaced, other POSIX
// systems): the only file that includes system headers.

#include <boost/asio/error.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "platformTool/platform.h"
#ifdef __GLIBC__
#include <malloc.h>
#include <stdio_ext.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace platformTool {

// joinThread() casts the handle back to a pthread_t, so the integer must hold one without losing
// bits.
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a thread handle holds a pthread_t");

namespace {

// The calling thread's errno as an error code (messages as the system words them).
error_code lastSystemError()
{
    // errno lasts only until another call changes it, so this must run straight after the failure,
    // before any cleanup such as close().
    return error_code(errno, boost::system::system_category());
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

// The one place where socket waits sleep. It returns no error when the socket has something to
// report, and that includes POLLERR and POLLHUP, which poll() delivers even when not asked for.
error_code waitUntil(NativeSocket socket, short events, Clock::time_point deadline, NativeEvent interrupt,
                     short* reported)
{
    pollfd entries[2] = {{socket, events, 0}, {interrupt, POLLIN, 0}};
    const nfds_t count = interrupt >= 0 ? 2 : 1;
    for (;;) {
        // Worked out anew in each round, so signals that interrupt poll() cannot stretch the wait
        // past the deadline. Rounding up turns 0.3 ms into 1 ms; rounding down would give 0 and
        // time out too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative timeout would make poll() wait forever, so a deadline 5 ms in the past
        // becomes 0: one look at the socket without sleeping. The upper bound keeps the value
        // within poll()'s int.
        const auto wait = std::clamp<std::int64_t>(left.count(), 0, INT32_MAX);
        const int ready = ::poll(entries, count, static_cast<int>(wait));
        if (ready > 0) {
            // The interrupt comes first even if the socket is ready as well. The event is not read
            // here, so it stays raised and ends the other waits that watch it too.
            if (count == 2 && entries[1].revents != 0)
                return boost::asio::error::operation_aborted;
            if (reported)
                *reported = entries[0].revents;
            return {};
        }
        if (ready == 0)
            return boost::asio::error::timed_out;
        if (errno != EINTR)
            return lastSystemError();
    }
}

} // namespace

// ---------------------------------------------------------------- sockets

error_code openStream(int family, NativeSocket& socket)
{
    // Both flags are set as the socket is made, which leaves no moment in which a program started
    // by another thread could inherit it.
    socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return socket < 0 ? lastSystemError() : error_code();
}

void closeSocket(NativeSocket socket)
{
    ::close(socket);
}

error_code bindSocket(NativeSocket socket, const void* address, std::size_t size)
{
    if (::bind(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size)) == 0)
        return {};
    return lastSystemError();
}

error_code connectStart(NativeSocket socket, const void* address, std::size_t size)
{
    if (::connect(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(size)) == 0)
        return {};
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR)
        return boost::asio::error::would_block;
    return lastSystemError();
}

error_code connectResult(NativeSocket socket, bool failed)
{
    if (!failed)
        return {}; // writable and no error: connected
    // Reading SO_ERROR also clears it, so the result of a connect can be fetched once; asking
    // again would give 0, which counts as connected.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        return lastSystemError();
    // Without a pending error the connection came about; what the peer did next shows
    // when sending.
    return failure == 0 ? error_code() : error_code(failure, boost::system::system_category());
}

error_code waitReadable(NativeSocket socket, Clock::time_point deadline, NativeEvent interrupt)
{
    return waitUntil(socket, POLLIN, deadline, interrupt, nullptr);
}

error_code waitWritable(NativeSocket socket, Clock::time_point deadline, NativeEvent interrupt, bool* failed)
{
    // Stays 0 when the wait times out or is aborted, so `failed` is then false. Callers must look
    // at the returned error before they trust `failed`.
    short reported = 0;
    const error_code ec = waitUntil(socket, POLLOUT, deadline, interrupt, &reported);
    if (failed)
        *failed = (reported & (POLLERR | POLLHUP)) != 0;
    return ec;
}

std::size_t send(NativeSocket socket, const Piece* pieces, std::size_t count, error_code& ec)
{
    iovec vector[kMaxPieces];
    // Pieces beyond the array's size are left out, not refused: of 20 pieces, 16 are offered. The
    // returned byte count tells the caller where to go on, also when the last piece sent was cut
    // in the middle.
    count = std::min(count, kMaxPieces);
    for (std::size_t i = 0; i < count; ++i) {
        // iovec has no const form; sendmsg() only reads the data, so the cast changes nothing for
        // the caller.
        vector[i].iov_base = const_cast<void*>(pieces[i].data);
        vector[i].iov_len = pieces[i].size;
    }
    msghdr message{};
    message.msg_iov = vector;
    message.msg_iovlen = count;
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            ec = {};
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
            ec = wouldBlock(errno) ? boost::asio::error::would_block : lastSystemError();
            return 0;
        }
    }
}

std::size_t receive(NativeSocket socket, void* data, std::size_t size, error_code& ec)
{
    for (;;) {
        const ssize_t got = ::recv(socket, data, size, 0);
        if (got > 0) {
            ec = {};
            return static_cast<std::size_t>(got);
        }
        // recv() also returns 0 when asked for 0 bytes, so `size` must be at least 1 for this to
        // mean the end of the stream.
        if (got == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            ec = wouldBlock(errno) ? boost::asio::error::would_block : lastSystemError();
            return 0;
        }
    }
}

std::size_t bytesAvailable(NativeSocket socket)
{
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

bool shutdownSend(NativeSocket socket)
{
    // Only the sending side ends: the peer reads end of stream, while its answer can still be
    // received here.
    return ::shutdown(socket, SHUT_WR) == 0;
}

void shutdownBoth(NativeSocket socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

// ---------------------------------------------------------------- listening

Accepted acceptPeer(NativeSocket listener, NativeSocket& socket, void* address, std::size_t& size)
{
    // Large enough for an IPv4 or IPv6 address, so the kernel never has to cut it, whatever room
    // the caller has.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // On Linux the accepted socket does not take over the listener's non-blocking mode, so it is
    // asked for here.
    socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        const int code = errno;
        // These codes concern one connection or one call, so the caller can go straight back to
        // waiting. Others, such as EMFILE, would come back at once and need a pause.
        if (code == EINTR || code == ECONNABORTED || code == EPROTO || code == EAGAIN || code == EWOULDBLOCK)
            return Accepted::Again;
        return Accepted::Failed;
    }
    if (length <= size)
        std::memcpy(address, &peer, length);
    // Set even when nothing was copied. With room for 16 bytes and a 28-byte IPv6 address,
    // `address` is left untouched and `size` becomes 28, which is how the caller can tell.
    size = length;
    return Accepted::Peer;
}

bool peekClosed(NativeSocket socket)
{
    char first = 0;
    // MSG_PEEK leaves a waiting byte for the real read. Data gives 1 and a quiet but open
    // connection gives -1, so only an end of stream gives 0.
    return ::recv(socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// ---------------------------------------------------------------- wake-up events

error_code openEvent(NativeEvent& event)
{
    // Non-blocking, so that lowerEvent() on an event that is not raised returns at once instead of
    // hanging.
    event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return event < 0 ? lastSystemError() : error_code();
}

void closeEvent(NativeEvent event)
{
    ::close(event);
}

void raiseEvent(NativeEvent event)
{
    // An eventfd takes exactly 8 bytes and adds them to its counter; poll() reports it readable
    // while the counter is above 0.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(event, &one, sizeof one);
}

void lowerEvent(NativeEvent event)
{
    // One read takes the whole counter back to 0, so a single call undoes three raises.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto ignored = ::read(event, &count, sizeof count);
}

// ---------------------------------------------------------------- threads

namespace {

void* threadStart(void* argument)
{
    // Takes over the object startThread() released, so the body and what it captured are destroyed
    // on this thread when it ends.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)(); // thread bodies catch everything themselves
    return nullptr;
}

} // namespace

ThreadHandle startThread(std::size_t stackSize, std::function<void()> body)
{
    // Kept on the heap because the new thread may still use it after startThread() has returned.
    // If no thread starts, the throw below frees it.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t id{};
    pthread_attr_t attributes;
    int result = ::pthread_attr_init(&attributes);
    if (result == 0) {
        result = ::pthread_attr_setstacksize(&attributes, stackSize);
        if (result == 0)
            result = ::pthread_create(&id, &attributes, &threadStart, owned.get());
        ::pthread_attr_destroy(&attributes);
    }
    // The pthread calls return their error code instead of setting errno, so `result` is what gets
    // thrown.
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "pthread_create");
    // The thread may already have finished and deleted the body by now; release() only forgets the
    // pointer and does not touch the object.
    owned.release(); // the thread owns it now
    return ThreadHandle(id);
}

void joinThread(ThreadHandle thread)
{
    ::pthread_join(pthread_t(thread), nullptr);
}

// Linux keeps the nice value per thread, so the caller's thread id is passed to leave the rest of
// the process alone. A refusal is ignored and the priority stays as it was.
void lowerThisThreadPriority(int niceness)
{
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), niceness);
}

// ---------------------------------------------------------------- memory

void releaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void returnLargeBlocksAtOnce()
{
#ifdef __GLIBC__
    static std::once_flag once;
    // Setting the threshold by hand also stops glibc from adjusting it on its own.
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); });
#endif
}

// ---------------------------------------------------------------- files

error_code createNewFile(const char* path, unsigned mode, NativeFile& file)
{
    // Opened with 0600 whatever `mode` says, so the file is never open to others before fchmod()
    // has run.
    file = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return lastSystemError();
    // The umask only ever takes bits away; fchmod sets the mode as asked.
    if (::fchmod(file, mode_t(mode)) != 0) {
        // Saved first, because close() and unlink() may change errno. Removing the file lets a
        // later attempt with the same path succeed despite O_EXCL.
        const error_code ec = lastSystemError();
        ::close(file);
        ::unlink(path);
        file = kNoFile;
        return ec;
    }
    return {};
}

error_code writeFile(NativeFile file, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // write() may take less than asked: if 4096 of 10000 bytes go out, the loop carries on
        // with the remaining 5904.
        const ssize_t written = ::write(file, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastSystemError();
        }
        next += written;
        size -= std::size_t(written);
    }
    return {};
}

error_code syncFile(NativeFile file)
{
    return ::fsync(file) == 0 ? error_code() : lastSystemError();
}

error_code closeFile(NativeFile file)
{
    // Linux closes the descriptor even when close() reports an error: never retried.
    return ::close(file) == 0 || errno == EINTR ? error_code() : lastSystemError();
}

error_code replaceFile(const char* from, const char* to)
{
    // rename() works only within one file system, so `from` has to be made on the same one as
    // `to`, best in the same folder.
    return ::rename(from, to) == 0 ? error_code() : lastSystemError();
}

error_code removeFile(const char* path)
{
    return ::unlink(path) == 0 ? error_code() : lastSystemError();
}

error_code lockFile(const char* path, bool create, NativeFile& file)
{
    // Read access is enough for flock(), and the content is left alone. Without `create`, a
    // missing file is an error.
    file = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (file < 0)
        return lastSystemError();
    // flock: held by the open file, so a second open in this same process conflicts too
    // (fcntl's locks belong to the process and would not).
    while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const error_code ec =
            wouldBlock(errno) ? error_code(boost::asio::error::would_block) : lastSystemError();
        ::close(file);
        file = kNoFile;
        return ec;
    }
    return {};
}

error_code makePrivateFolder(const char* path, bool mayExist)
{
    if (::mkdir(path, 0700) != 0 && !(mayExist && errno == EEXIST))
        return lastSystemError();
    struct stat info {};
    // lstat() looks at a link itself, so a link to a folder is refused below. The check is needed
    // because mkdir() reports EEXIST for a plain file as well.
    if (::lstat(path, &info) != 0)
        return lastSystemError();
    if (!S_ISDIR(info.st_mode))
        return boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
    ::chmod(path, 0700); // a folder of someone else's is not ours to fail on: it stays usable
    return {};
}

std::FILE* streamOf(NativeFile file)
{
    // From here on fclose() closes the descriptor too, so closeFile() must not be called on it as
    // well.
    return ::fdopen(file, "w");
}

void discardBuffered(std::FILE* stream)
{
    ::__fpurge(stream);
}

error_code truncateStream(std::FILE* stream, std::int64_t size)
{
    // This cuts the file, not the stream's buffer: bytes still buffered would be written
    // afterwards, so flush or drop them first. The write position does not move either.
    while (::ftruncate(::fileno(stream), ::off_t(size)) != 0) {
        if (errno != EINTR)
            return lastSystemError();
    }
    return {};
}

bool inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool readSecretLine(std::string& line, const char* prompt)
{
    line.clear();
    termios saved{};
    // Fails when input is a pipe or a file; the terminal settings are then left alone and the line
    // is read as it comes.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Still shows the line end, so that output after Enter starts on a new line although the
        // typed text stays hidden.
        quiet.c_lflag |= ECHONL;
        // What was typed before the prompt (and shown) is dropped.
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    if (prompt) {
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, prompt, std::strlen(prompt));
    }
    bool ended = false;
    for (;;) {
        char c = 0;
        // One byte at a time, so that nothing after the line end is taken from whoever reads
        // standard input next.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // An empty line ended by Enter counts as an answer, and so does "abc" cut off by the end of
    // input; only an end with nothing typed gives false.
    return !(ended && line.empty());
}

namespace {

// Global because a signal handler gets nothing but the signal's number, and atomic because it can
// run in the middle of other code on any thread.
std::atomic<bool> g_stopSignalled{false};
std::atomic<NativeEvent> g_stopWake{kNoEvent};

extern "C" void onStopSignal(int number)
{
    // Set before the wake-up, so that a thread woken by the event already finds the flag true.
    g_stopSignalled.store(true);
    const NativeEvent wake = g_stopWake.load();
    if (wake != kNoEvent)
        raiseEvent(wake);         // one write(): safe in a signal handler
    std::signal(number, SIG_DFL); // a second one ends the process
}

} // namespace

const std::atomic<bool>& catchStopSignals(NativeEvent wake)
{
    // Stored before the handlers are installed, so that even a signal arriving at once finds the
    // event to raise.
    g_stopWake.store(wake);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return g_stopSignalled;
}

std::uint64_t raiseOpenFileLimit(std::uint64_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // The soft limit can go no higher than the hard one: with 4096 wanted and a hard limit of
        // 2048, it becomes 2048.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        // If the system refuses, `limit` keeps the old value, so the caller is told what really
        // applies.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace platformTool

#pragma once

// What the libraries (httpTool, sessionTool, and the window's background threads) need from the
// operating system, in one place: sockets waited on with a time limit and a wake-up event, the accept step, a
// connection thread with a small stack, thread priority, giving freed heap back, and the file
// calls that must not follow a link or be seen half done (new private files, replacing a file
// whole, a lock a run holds on its folder); for the command-line program, a password typed
// without echo and Ctrl+C caught.
// One file per system implements it (platformPosix.cpp; the build picks it); nothing
// else includes a system header. Errors come back as the system's error codes.

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace platformTool {

using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// A socket as the system names it (a descriptor here), and none.
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
// What a wait watches besides its socket to be ended from another thread (an eventfd),
// and none.
using NativeEvent = int;
inline constexpr NativeEvent kNoEvent = -1;
// A thread started by startThread().
using ThreadHandle = std::uintptr_t;

// ---- sockets; all non-blocking, and not inherited by programs started meanwhile

// A new stream socket of `family` (AF_INET, AF_INET6, as boost::asio reports them).
error_code openStream(int family, NativeSocket& socket);
void closeSocket(NativeSocket socket);

// Gives the socket its own local address (a sockaddr, port 0: any free port) before it connects,
// so that the peer sees the connection come from that address.
error_code bindSocket(NativeSocket socket, const void* address, std::size_t size);
// Starts connecting; would_block (in progress) means waitWritable(), then connectResult().
error_code connectStart(NativeSocket socket, const void* address, std::size_t size);
// After waitWritable() has ended (`failed` as it reported): whether the connection came about.
error_code connectResult(NativeSocket socket, bool failed);

// Until `socket` is readable (or writable), also when it has failed or the peer has hung up;
// timed_out once `deadline` has passed, operation_aborted once `interrupt` (kNoEvent for
// none) is raised. `failed`, when given, tells whether the socket reported an error or a
// hang-up.
error_code waitReadable(NativeSocket socket, Clock::time_point deadline, NativeEvent interrupt);
error_code waitWritable(NativeSocket socket, Clock::time_point deadline, NativeEvent interrupt,
                        bool* failed = nullptr);

// One piece of what send() sends.
struct Piece {
    const void* data;
    std::size_t size;
};
inline constexpr std::size_t kMaxPieces = 16;
// Sends what fits now of up to kMaxPieces pieces; would_block when nothing does. A peer
// that has gone away gives an error, never a signal.
std::size_t send(NativeSocket socket, const Piece* pieces, std::size_t count, error_code& ec);
// Receives up to `size` bytes; eof when the peer has closed its side, would_block when
// nothing is there yet.
std::size_t receive(NativeSocket socket, void* data, std::size_t size, error_code& ec);
// Bytes received and not yet read (0 when unknown).
std::size_t bytesAvailable(NativeSocket socket);

// Ends the stream towards the peer; false when the socket is no longer connected.
bool shutdownSend(NativeSocket socket);
// Ends both directions; any wait on the socket ends at once.
void shutdownBoth(NativeSocket socket);

// ---- listening

enum class Accepted {
    Peer,   // `socket` and the peer's address are set
    Again,  // nothing after all: that peer gave up, or another thread took it
    Failed, // out of descriptors and the like; try again a little later
};
// Takes the next waiting connection off the listening socket; the new socket is
// non-blocking from the start. The peer's address (a sockaddr) goes to `address` when it
// fits in `size` bytes; `size` becomes its length.
Accepted acceptPeer(NativeSocket listener, NativeSocket& socket, void* address, std::size_t& size);
// Whether the peer of a socket just accepted has already closed its side without sending
// anything (its end of stream is all there is).
bool peekClosed(NativeSocket socket);

// ---- wake-up events

// A new event, not raised.
error_code openEvent(NativeEvent& event);
void closeEvent(NativeEvent event);
// Every wait watching the event ends, now and until it is lowered; any thread.
void raiseEvent(NativeEvent event);
void lowerEvent(NativeEvent event);

// ---- threads

// A joinable thread running `body` on a stack of `stackSize` bytes. Throws std::system_error
// when no thread can be started.
ThreadHandle startThread(std::size_t stackSize, std::function<void()> body);
void joinThread(ThreadHandle thread);

// The calling thread and the threads it starts from now on run at nice value `niceness`
// (0 normal, 19 lowest), below the window thread under load.
void lowerThisThreadPriority(int niceness);

// ---- memory

// Gives the heap memory freed so far back to the system where the C library keeps it
// otherwise (glibc: malloc_trim); nothing elsewhere.
void releaseFreedMemory();
// From now on, for the whole process, blocks of a MiB and more (request bodies and their
// copies) come from the system and go back to it the moment they are freed, where the C
// library would otherwise keep them in its heaps (glibc raises its threshold for that up to
// 32 MiB as large blocks are freed); nothing elsewhere. Once is enough; more calls do nothing.
void returnLargeBlocksAtOnce();

// ---- files; paths in the system's encoding (QFile::encodeName)

// An open file as the system names it (a descriptor here), and none.
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;

// Creates `path` for writing, only if nothing is there (not even a link, which is never
// followed), with exactly `mode` (0600: the user's alone) whatever the umask.
error_code createNewFile(const char* path, unsigned mode, NativeFile& file);
// Writes all of `size` bytes (a disk that is full or a size limit gives an error).
error_code writeFile(NativeFile file, const void* data, std::size_t size);
// Until what was written is on the disk.
error_code syncFile(NativeFile file);
// Closes the file (a lock taken through it ends); errors a delayed write reports come back.
error_code closeFile(NativeFile file);
// Puts `from` in the place of `to` in one step: whoever opens `to` finds the old file or the
// new one, never a mix. A link at `to` is replaced itself, its target left alone.
error_code replaceFile(const char* from, const char* to);
error_code removeFile(const char* path);

// Opens `path` (made empty, 0600, when missing and `create` is set; never through a link)
// and takes an exclusive lock on it without waiting: would_block while another open file
// holds the lock, in this process or another. The lock lasts until closeFile(file) or the
// process's end, whichever comes first.
error_code lockFile(const char* path, bool create, NativeFile& file);

// A folder only the user may enter (0700): made, or, with `mayExist`, one already there (not a
// link) made private.
error_code makePrivateFolder(const char* path, bool mayExist);
// A file from createNewFile() as a C stream for writing, which then owns it; null on failure
// (the file is then still the caller's).
std::FILE* streamOf(NativeFile file);
// After a failed write to a stream from streamOf(): drops what it still buffers, so that
// closing it writes nothing more.
void discardBuffered(std::FILE* stream);
// The stream's file cut to `size` bytes.
error_code truncateStream(std::FILE* stream, std::int64_t size);

// ---- descriptors

// Raises this process's limit of open descriptors to at least `wanted` where the system allows
// it (up to its hard limit), never lowering it; returns the limit now in force.
std::uint64_t raiseOpenFileLimit(std::uint64_t wanted);

// ---- a command-line program's terminal and signals

// Whether standard input is a terminal (a person may be asked).
bool inputIsTerminal();
// One line from standard input, its line end dropped, with the terminal's echo off while it is
// typed (on again afterwards, also when reading fails); false at the end of input before any
// character. `prompt`, when given, goes to standard error once the echo is off, so that nothing
// typed after it is shown or thrown away.
bool readSecretLine(std::string& line, const char* prompt = nullptr);
// From now on SIGINT and SIGTERM no longer end the process: each sets the returned flag (and
// raises `wake`, unless kNoEvent), and a second one ends it the usual way. Once per process.
const std::atomic<bool>& catchStopSignals(NativeEvent wake = kNoEvent);

} // namespace platformTool

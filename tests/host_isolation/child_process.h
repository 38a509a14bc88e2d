#pragma once
// Programs that the host tests keep running beside them (an audio server, a host, a recorder), and a
// private JACK server with a dummy clock. Every process started here is stopped by its own id.
// Test thread only.

#include "tests/host_isolation/run_command.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host_isolation {

// A child process with its output in a log file, stopped (SIGTERM, then SIGKILL) and reaped when the
// object goes. `environment` holds "NAME=value" items set in the child only.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logPath,
                 const std::vector<std::string>& environment = {})
    {
        // Everything the child needs is made before the fork: the child only calls what is safe there.
        std::vector<std::string> arguments(argv), variables(environment);
        std::vector<char*> args, vars;
        for (std::string& a : arguments)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& v : variables)
            vars.push_back(v.data());
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test run that is killed takes its programs with it instead of leaving them running.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
                ::dup2(null, 0);
            for (char* variable : vars)
                ::putenv(variable);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Waits up to `seconds` for the process to end by itself.
    bool waitForExit(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !running();
    }
    void stop()
    {
        if (!running())
            return;
        ::kill(pid_, SIGTERM);
        if (!waitForExit(5.0)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    // The wait status once the process has ended (see running()).
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

inline std::string readTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// JACK keeps its table of servers, their sockets and semaphores in /dev/shm. The table has room for
// eight servers, and a server that was killed leaves its entry behind under its name: once runs that
// were interrupted have left eight, no server starts. So this process, and the programs it starts
// after this, get a /dev/shm of their own: an empty memory file system in a mount namespace of this
// thread's own (the test thread, which starts the servers and their clients). Done once; false
// where the process may not (it needs to be root), which leaves the machine's /dev/shm in use.
inline bool usePrivateSharedMemoryFolder()
{
    static const bool done = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        // Nothing mounted from here on reaches the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        return ::mount("tw_test_shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") == 0;
    }();
    return done;
}

// jackd on the dummy driver at 48 kHz, 512 frames, under a name of this process's own. The name is
// put in this process's JACK_DEFAULT_SERVER, so its clients and its children's clients find it. The
// server and its clients keep their shared memory in this process's own /dev/shm (above).
class PrivateJackServer {
public:
    // `folder` receives the server's log. After construction, problem() is empty when it runs.
    PrivateJackServer(const std::filesystem::path& folder, const std::string& name)
    {
        if (!onPath("jackd") || !onPath("jack_wait")) {
            problem_ = "jackd is not installed (scripts/setup --tests installs jackd2)";
            return;
        }
        usePrivateSharedMemoryFolder();
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // A client that cannot reach this server fails at once instead of starting a server of its
        // own, which would hold on to the output pipe of the command that started it.
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        const std::filesystem::path log = folder / "jackd.log";
        jackd_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512"},
            log.string());
        const CommandResult wait = runCommand({"jack_wait", "-w", "-t", "10"});
        if (!jackd_->running() || wait.exitStatus != 0) {
            problem_ = "jackd cannot start here: " + wait.output + readTextFile(log);
            jackd_.reset();
        }
    }
    const std::string& problem() const { return problem_; }

private:
    std::string problem_;
    std::unique_ptr<ChildProcess> jackd_;
};

} // namespace host_isolation

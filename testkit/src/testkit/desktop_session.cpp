/*
 * Starts helper programs as child processes and builds a private desktop session from them. The
 * display and the bus each report their address over a pipe, while the keyring and the sound
 * server are polled until a sign of life appears in a log or on disk. The start order matters: the
 * keyring's environment holds the bus address, so the bus must have answered first. A display or
 * bus that gives no answer ends construction with an exception, whereas a keyring or sound failure
 * is only kept as text for the caller to read.
 */
#include "testkit/desktop_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace {

std::string read_line_from(int fd, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string line;
  // Non-blocking, so the deadline is tested even while the helper writes nothing; a blocking read
  // would hold the loop past the time-out.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < until) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
      continue;
    }
    // End of file means the helper ended or closed its side before a newline came; a partial line
    // is dropped and the throw below follows. A read of -1, as when no data is there yet, sleeps
    // and tries again.
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("no answer from a session helper");
}

// Starts a helper that writes one line (its display or bus address) to the given descriptor.
std::unique_ptr<ChildProcess> start_with_pipe(std::vector<std::string> argv, const std::string& fd_marker, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The marker may be a whole argument or a part of one: with write end 5, "--print-address=@FD@"
  // becomes "--print-address=5". The number holds in the helper because a plain pipe() descriptor
  // stays open across fork and execve.
  for (auto& a : argv) {
    if (auto at = a.find(fd_marker); at != std::string::npos) a.replace(at, fd_marker.size(), std::to_string(fds[1]));
  }
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  auto child = std::make_unique<ChildProcess>(argv, env, "/dev/null");
  // This process must drop its copy of the write end, or a helper that dies would never show as
  // end of file and the read would wait out the full 30 s.
  close(fds[1]);
  // If this throws, unwinding destroys `child`, which kills and reaps the helper.
  line = read_line_from(fds[0], std::chrono::seconds(30));
  close(fds[0]);
  return child;
}

// Waits up to 30 s for a session helper started as `child` to answer (`answers`); empty once it
// does, else why not: `name` did not start, with its exit code when it ended, and its `log`.
std::string wait_until_answering(ChildProcess& child, std::string_view name, const std::filesystem::path& log,
                                 const std::function<bool()>& answers) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!answers()) {
    // Serves as both the pause between two questions and the check for an early death, so a helper
    // that ends at once is reported without waiting for the deadline.
    const std::optional<int> ended = child.wait_for_exit(std::chrono::milliseconds(20));
    if (ended || std::chrono::steady_clock::now() >= until) {
      return std::string(name) + " did not start" + (ended ? " (exit " + std::to_string(*ended) + ")" : std::string()) +
             ": " + read_text(log);
    }
  }
  return {};
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& output) {
  // Everything that allocates is done before fork; the child then makes only system calls, since a
  // lock held by another thread at the fork would stay locked in it.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers are taken only after env_text is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Both streams share one descriptor in append mode, so their lines land in the order written
    // and an existing log is kept. If the open fails, the child keeps the inherited output.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // execve does no PATH search, so argv[0] has to be a path to the program.
    execve(args[0], args.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the parent, and the parent sees exit code 127.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A child whose status is known has been reaped, and its pid may belong to another process by
  // now.
  if (pid_ > 0 && !status_) {
    kill();
    wait_for_exit(std::chrono::seconds(10));
  }
}

ForkedChildEnd wait_for_forked_child(pid_t child, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  ForkedChildEnd end;
  while (waitpid(child, &end.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(child, SIGKILL);
      // Reaps the killed child, so no zombie stays; `status` is the raw wait status here, not the
      // decoded code that wait_for_exit gives.
      waitpid(child, &end.status, 0);
      end.timed_out = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return end;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so the first result is kept and later calls return it.
  if (status_) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Exit code 3 gives 3, and an end by SIGKILL gives -9, so the sign tells the two apart.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    // Tested after waitpid, so a time-out of zero still asks once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

DesktopSession::DesktopSession(const std::string& screen) {
  std::string display_number;
  xvfb_ = (start_with_pipe({"/usr/bin/Xvfb", "-displayfd", "@FD@", "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
                                "@FD@", display_number));
  // Xvfb picks a free display itself and writes its number: "99" becomes ":99".
  display_ = ":" + display_number;
  dbus_ = (start_with_pipe({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=@FD@"}, "@FD@",
                                bus_address_));
  start_keyring();
  start_sound();
}

// The keyring daemon on the session's bus, its login keyring created and unlocked with a password
// read from a file, its files in a folder of its own. It names its control folder once it answers.
void DesktopSession::start_keyring() {
  const std::filesystem::path password = keyring_home_ / "password";
  // The temporary stream closes at the end of this statement, so the password is in the file
  // before the shell opens it.
  std::ofstream(password) << "corvale-test";
  const std::filesystem::path log = keyring_home_ / "keyring.log";
  std::map<std::string, std::string> env{{"HOME", keyring_home_.path().string()},
                                         {"XDG_DATA_HOME", (keyring_home_ / "data").string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  // The shell is there for the input redirection, as ChildProcess gives its children /dev/null.
  // The password path arrives as $0 and needs no quoting, and exec puts the daemon in the shell's
  // place, so signals to this pid reach the daemon itself.
  keyring_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                               password.string()},
      env, log);
  keyring_failure_ = wait_until_answering(*keyring_, "the keyring daemon", log,
                                          [&] { return read_text(log).find("GNOME_KEYRING_CONTROL=") != std::string::npos; });
}

// A sound server whose only output is a silent one, answering on a socket in a folder of its own
// (its cookie and runtime files there too). It makes the socket once it answers.
void DesktopSession::start_sound() {
  const std::filesystem::path socket = sound_socket();
  const std::filesystem::path log = sound_home_ / "sound.log";
  std::map<std::string, std::string> env{{"HOME", sound_home_.path().string()},
                                         {"XDG_RUNTIME_DIR", sound_home_.path().string()}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  sound_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "--realtime=no", "--high-priority=no", "-L", "module-null-sink", "-L",
                               "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
      env, log);
  sound_failure_ = wait_until_answering(*sound_, "the sound server (/usr/bin/pulseaudio)", log, [&] {
    // The error_code form reports a failed lookup as "not there yet" instead of throwing out of
    // the wait.
    std::error_code error;
    return std::filesystem::exists(socket, error);
  });
  // environment() takes a null sound_ as "no sound server" and then leaves PULSE_SERVER out.
  if (!sound_failure_.empty()) sound_.reset();
}

DesktopSession::~DesktopSession() {
  // The reverse of the start order: each reset kills and reaps one helper before the next, so the
  // keyring daemon ends before the bus it uses.
  sound_.reset();
  keyring_.reset();
  dbus_.reset();
  xvfb_.reset();
}

std::map<std::string, std::string> DesktopSession::environment() const {
  std::map<std::string, std::string> env{{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
  if (sound_) env["PULSE_SERVER"] = "unix:" + sound_socket().string();
  return env;
}

std::map<std::string, std::string> program_environment(const DesktopSession& session,
                                                        const std::filesystem::path& root,
                                                        const std::filesystem::path& data,
                                                        const std::filesystem::path& probe) {
  auto env = session.environment();
  env["HOME"] = (root / "home").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_DATA_HOME"] = data.string();
  env["CORVALE_TEST_PROBE_DIR"] = probe.string();
  env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // A time-out of zero returns false without looking, even when the file is there. True says only
  // that the file exists, not that its writer has finished.
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string read_text(const std::filesystem::path& file) {
  // A file that cannot be opened reads as empty text, which lets the keyring wait poll its log
  // before the child has created it.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testkit

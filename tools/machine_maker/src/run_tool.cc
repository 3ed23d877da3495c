/*
 * Runs an external program with an argument vector and collects its exit code and combined output.
 * Locate resolves a bare name to the first executable found in four system folders. RunTool forks
 * with two O_CLOEXEC pipes, so only the descriptors dup2'd onto 0, 1 and 2 reach the executed
 * tool. The parent writes all of the input, closes stdin, reads output until EOF and then reaps
 * the child. The child runs with MTOOLS_SKIP_CHECK=1 and LC_ALL=C.
 */
#include "tools/machine_maker/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tools::machine_maker {
namespace {

// A name containing a slash is returned unchecked. An empty result means no executable was found.
std::string Locate(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string candidate = dir + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Closes the descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& input) {
  ToolResult result;
  // An empty vector, or a pipe or fork failure, returns exit code -1 with no output.
  if (arguments.empty()) return result;
  const std::string program = Locate(arguments.front());
  if (program.empty()) {
    result.output = arguments.front() + ": not installed";
    return result;
  }
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  Fd in_read{in_pipe[0]}, in_write{in_pipe[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::dup2(in_read.fd, 0);
    ::dup2(out_write.fd, 1);
    ::dup2(out_write.fd, 2);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // The parent must close its copies of the child's pipe ends; otherwise out_write stays open here
  // and the read loop never reaches EOF.
  in_read.Close();
  out_write.Close();
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored for the whole process from this point on. If the tool exits without
  // reading, write fails instead of killing the caller, and the loop stops, discarding the rest of
  // the input.
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Closing this end gives the tool EOF on its standard input.
  in_write.Close();
  char buffer[4096];
  // Stops at EOF, which comes only after every writer of the pipe has closed it, or stops on a
  // read error.
  for (;;) {
    const ssize_t n = ::read(out_read.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed execv shows up as exit code 127, not -1. A tool killed by a signal gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tools::machine_maker

// child_posix.h: run_child (see child.h) with fork, exec, pipes and poll.
#ifndef QUILLMERE_SUPPORT_CHILD_POSIX_H
#define QUILLMERE_SUPPORT_CHILD_POSIX_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace support {

// Runs `argv` (argv[0] names the program unless `setup` does) with `input`
// on its stdin.
inline ChildRun run_child(const std::vector<std::string> &argv, const std::string &input = "",
                          const ChildSetup &setup = ChildSetup())
{
    // Status stays -1 unless a child is started and exits normally.
    ChildRun run;
    int in[2], out[2], err[2];
    if (argv.empty() || pipe(in) != 0)
        return run;
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child closes all six original descriptors; if it kept in[1], its stdin would never
        // reach EOF.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const char *program = setup.program.empty() ? args[0] : setup.program.c_str();
        if (setup.env.empty()) {
            // execvp looks the name up in PATH, but execve does not, so with a custom environment
            // the program has to be given as a path.
            execvp(program, args.data());
        } else {
            std::vector<char *> envp;
            for (const std::string &e : setup.env)
                envp.push_back(const_cast<char *>(e.c_str()));
            envp.push_back(nullptr);
            execve(program, args.data(), envp.data());
        }
        // This is reached only if exec failed; _exit skips atexit handlers and does not flush
        // stdio buffers copied by fork.
        _exit(127);
    }
    // The parent closes the child's ends, so a read gets EOF once the child and its copies are
    // gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The child may exit before reading its input: no SIGPIPE for us.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    // With no input, stdin is closed at once and the child reads EOF straight away.
    if (input.empty())
        close(in[1]), in[1] = -1;
    std::string *sinks[] = {&run.out, &run.err};
    int fds[] = {out[0], err[0]};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Descriptors set to -1 are ignored by poll, so finished streams drop out; the loop ends
        // only when both output pipes are closed.
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // An interrupted poll is retried; any other error leaves the loop.
        if (poll(p, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // POLLHUP also leads to a read, whose 0 result marks EOF and closes that stream.
            if (fds[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t n = read(fds[i], buf, sizeof(buf));
                if (n > 0) {
                    sinks[i]->append(buf, (size_t)n);
                } else {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
            if (n > 0)
                fed += (size_t)n;
            // A failed write, such as EPIPE from a child that stopped reading, stops feeding
            // input.
            if (n <= 0 || fed == input.size())
                close(in[1]), in[1] = -1;
        }
    }
    // This closes stdin if the loop exited early, for example on a poll error.
    if (in[1] >= 0)
        close(in[1]);
    signal(SIGPIPE, old_pipe);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace support

#endif

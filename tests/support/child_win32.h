// child_win32.h: run_child (see child.h) on Windows, with CreateProcess and
// anonymous pipes; two threads read stdout and stderr as they come while
// this one feeds stdin. Arguments are quoted for the C runtime's
// command-line parser, so they arrive in the child exactly as given.
//
// Under wine, a name that no Windows program answers (the tests' encoder,
// lame) is run as a program of the host through wine's own spawn call,
// which waits and gives its exit status (CreateProcess would start it but
// give no process to wait for). Its arguments that are Windows paths are
// turned into host paths; its input is empty and its output goes to the
// test's own stdout and stderr, so ChildRun's out and err stay empty.
#ifndef QUILLMERE_SUPPORT_CHILD_WIN32_H
#define QUILLMERE_SUPPORT_CHILD_WIN32_H

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace support {

// One argument quoted for CommandLineToArgv and the C runtime: backslashes
// are literal except before a quote.
inline std::string quote_argument(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// Under wine, runs `argv` as a host program and waits for it: its exit
// status, or -1 when this is no wine or it cannot be run.
inline int run_host_program(const std::vector<std::string> &argv)
{
    typedef long(__cdecl * spawn_fn)(char *const *argv, int wait);
    typedef char *(__cdecl * unix_name_fn)(const WCHAR *dos_name);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    spawn_fn spawn = ntdll ? (spawn_fn)(void *)GetProcAddress(ntdll, "__wine_unix_spawnvp") : nullptr;
    unix_name_fn unix_name =
        kernel32 ? (unix_name_fn)(void *)GetProcAddress(kernel32, "wine_get_unix_file_name") : nullptr;
    if (!spawn || !unix_name)
        return -1;
    std::vector<std::string> args;
    for (const std::string &a : argv) {
        const bool windows_path = a.size() > 2 && a[1] == ':' && (a[2] == '\\' || a[2] == '/');
        char *host = nullptr;
        if (windows_path) {
            std::wstring wide(a.begin(), a.end());
            host = unix_name(wide.c_str());
        }
        args.push_back(host ? host : a);
        if (host)
            HeapFree(GetProcessHeap(), 0, host);
    }
    std::vector<char *> ptrs;
    for (std::string &a : args)
        ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    return (int)spawn(ptrs.data(), 1);
}

// Runs `argv` (argv[0] names the program unless `setup` does) with `input`
// on its stdin.
inline ChildRun run_child(const std::vector<std::string> &argv, const std::string &input = "",
                          const ChildSetup &setup = ChildSetup())
{
    ChildRun run;
    if (argv.empty())
        return run;
    std::string line;
    for (const std::string &a : argv)
        line += (line.empty() ? "" : " ") + quote_argument(a);

    // Each pipe's child end is inherited, ours is not.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0))
        return run;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return run;
    }
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
        for (HANDLE h : {in_read, in_write, out_read, out_write})
            CloseHandle(h);
        return run;
    }
    for (HANDLE h : {in_write, out_read, err_read})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi = {};
    // The environment block: NAME=value strings, each ended by a NUL, then one more.
    std::string env_block;
    for (const std::string &e : setup.env)
        env_block += e + '\0';
    env_block += '\0';
    const BOOL started =
        CreateProcessA(setup.program.empty() ? nullptr : setup.program.c_str(), &line[0], nullptr, nullptr,
                       TRUE, 0, setup.env.empty() ? nullptr : &env_block[0], nullptr, &si, &pi);
    const DWORD start_error = started ? 0 : GetLastError();
    for (HANDLE h : {in_read, out_write, err_write})
        CloseHandle(h);
    if (!started && start_error == ERROR_FILE_NOT_FOUND && input.empty() && setup.program.empty() &&
        setup.env.empty()) {
        for (HANDLE h : {in_write, out_read, err_read})
            CloseHandle(h);
        run.status = run_host_program(argv);
        return run;
    }

    auto drain = [](HANDLE h, std::string *sink) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0)
            sink->append(buf, n);
    };
    std::thread out_reader(drain, out_read, &run.out);
    std::thread err_reader(drain, err_read, &run.err);
    if (started) {
        DWORD written = 0;
        size_t fed = 0;
        while (fed < input.size() &&
               WriteFile(in_write, input.data() + fed, (DWORD)(input.size() - fed), &written, nullptr) &&
               written > 0)
            fed += written;
    }
    CloseHandle(in_write);
    out_reader.join();
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    if (started) {
        DWORD code = 0;
        if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(pi.hProcess, &code))
            run.status = (int)code;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return run;
}

}  // namespace support

#endif

/*
 * Shows file choosers and messages by running zenity or, when that cannot be run, kdialog. The
 * choosers build arguments for both programs; run_chooser hands them to run_program, which
 * collects standard output through a pipe and tells a missing program from one that ran and chose
 * nothing. Calls block until the dialog ends, and an empty text means no choice.
 */
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/child_process.h"

namespace corvex::platform {

namespace {

// Runs `argv[0]` found on PATH; returns its exit status (-1 when it could not start) and what it wrote
// to standard output.
int run_program(const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the duplicate made as its standard output
    // does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    ChildStreams streams;
    streams.output_fd = pipe_fds[1];
    ChildProcess child;
    const bool spawned = spawn_child(argv, streams, &child, nullptr);
    ::close(pipe_fds[1]);
    if (!spawned) {
        ::close(pipe_fds[0]);
        return -1;
    }
    char buffer[512];
    ssize_t got = 0;
    // Ends at 0 only when no writer is left, hence the earlier close of our write end. Reading
    // comes before waiting, or a child that fills the pipe would block and never end.
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        if (output != nullptr) output->append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
    // 0 means no limit: the user may take as long as they like.
    const ChildEnd end = wait_child(child, std::chrono::milliseconds(0));
    // 127 is the child's report that the program was not found.
    return end.status < 0 || end.status == 127 ? -1 : end.status;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// "*.png;*.jpg" becomes "*.png *.jpg", the form both programs' filters are given in.
std::string space_separated(const std::string& patterns) {
    std::string out = patterns;
    for (char& c : out) {
        if (c == ';') c = ' ';
    }
    return out;
}

// Runs zenity with `zenity_args`, else kdialog with `kdialog_args`; the chosen path or an empty text.
std::string run_chooser(const std::vector<std::string>& zenity_args, const std::vector<std::string>& kdialog_args) {
    std::string chosen;
    int status = run_program(zenity_args, &chosen);
    // A non-zero exit, such as a cancel, gives an empty text without trying kdialog, so the user
    // does not face a second dialog.
    if (status >= 0) return status == 0 ? without_line_end(chosen) : std::string();
    // zenity may have written something before a signal ended it.
    chosen.clear();
    status = run_program(kdialog_args, &chosen);
    return status == 0 ? without_line_end(chosen) : std::string();
}

std::vector<std::string> zenity_filters(const std::vector<FileFilter>& filters) {
    std::vector<std::string> args;
    for (const FileFilter& f : filters) {
        // Description "Images" with "*.png;*.jpg" gives "--file-filter=Images | *.png *.jpg", one
        // argument per filter.
        args.push_back("--file-filter=" + f.description + " | " + space_separated(f.patterns));
    }
    return args;
}

std::string kdialog_filter(const std::vector<FileFilter>& filters) {
    std::string kde_filter;
    for (const FileFilter& f : filters) {
        // kdialog takes all filters in one argument, a line each, patterns first: "*.png
        // *.jpg|Images".
        if (!kde_filter.empty()) kde_filter += "\n";
        kde_filter += space_separated(f.patterns) + "|" + f.description;
    }
    return kde_filter;
}

}  // namespace

bool desktop_display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty value counts as no display.
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

std::string choose_open_file(const std::string& title, const std::vector<FileFilter>& filters) {
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--title=" + title};
    for (std::string& arg : zenity_filters(filters)) zenity.push_back(std::move(arg));
    return run_chooser(zenity, {"kdialog", "--title", title, "--getopenfilename", ".", kdialog_filter(filters)});
}

std::string choose_folder(const std::string& title) {
    return run_chooser({"zenity", "--file-selection", "--directory", "--title=" + title},
                       {"kdialog", "--title", title, "--getexistingdirectory", "."});
}

std::string choose_save_file(const std::string& title, const std::vector<FileFilter>& filters) {
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                       "--title=" + title};
    for (std::string& arg : zenity_filters(filters)) zenity.push_back(std::move(arg));
    return run_chooser(zenity, {"kdialog", "--title", title, "--getsavefilename", ".", kdialog_filter(filters)});
}

void show_message(const std::string& caption, const std::string& text, MessageKind kind) {
    const bool warning = kind == MessageKind::Warning;
    // Any exit status of 0 or more means zenity ran, however the user closed it, so the message is
    // not shown twice.
    if (run_program({"zenity", warning ? "--warning" : "--error", "--title=" + caption, "--text=" + text},
                    nullptr) >= 0) {
        return;
    }
    run_program({"kdialog", "--title", caption, warning ? "--sorry" : "--error", text}, nullptr);
}

}  // namespace corvex::platform

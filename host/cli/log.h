// The command's one way to standard error. Every line a verb, the watch service, the status
// pages or the database library has for people goes out here: whole, in one write, after
// standard output is flushed so that the two keep their order. (The progress bar of a long
// print draws on the terminal itself, terminal_output.h.)
#pragma once

#include <string_view>

namespace tandril::cli {

// `line` as it is, with a line end: the caller has escaped what came from outside.
void LogLine(std::string_view line);

// "tandril: MESSAGE", control characters in the message escaped so that it stays one line.
void Note(std::string_view message);

// "tandril: warning: MESSAGE", escaped as Note does: something did not work, and what was
// asked still did.
void Warn(std::string_view message);

// For the database library's notices (DBSetNoticeHandler): each one as a Note.
void DatabaseNotice(const char *line);

}  // namespace tandril::cli

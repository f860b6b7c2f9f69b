// The system's own words for why a call failed, for the notes after the messages.
#pragma once

#include <string>

// strerror's text for the errno value err ("Permission denied"), or "" for 0.
std::string sys_error_text(int err);

#ifdef _WIN32
// The system's message for a Windows error code (GetLastError), in UTF-8 and without its
// line end, or "" for 0.
std::string win_error_text(unsigned long code);
#endif

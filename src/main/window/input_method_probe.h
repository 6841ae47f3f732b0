#pragma once
// Closing any window of ours (the password prompt, each dialog, the file
// chooser) makes the toolkit open a second X input method, only to learn
// whether an input-method server has died, and close it again. Without a
// server, input is composed locally and there is nothing that could die, but
// opening one parses the locale's whole compose table: about a megabyte,
// allocated and freed again at every close, which shows in the program's
// peak memory.

// Passes on that check when input is composed locally (XMODIFIERS names no
// input-method server). With a server named, the toolkit's check stays as it
// is. Call once, before the first window closes.
void skip_input_method_probe_without_server();

// Whether XMODIFIERS (nullptr: not set) leaves input to local composing:
// no "@im=", or "@im=" with nothing, "none" or "local".
bool input_composed_locally(const char* modifiers);

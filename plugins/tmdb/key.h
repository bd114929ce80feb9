// The key typed in the window: checked with TMDb, then written into
// tmdb.conf of the start-up directory, the rest of the file kept as it was.
#pragma once

#include "app/plugin/talvore_plugin.h"

#include <string>

namespace tmdb {

// Whether `key` has the form of a v4 read access token (a JSON Web Token:
// three base64url parts, the first "eyJ…"), sent as a Bearer header.
bool IsReadToken(const std::string& key);

// `conf` (the file's bytes, maybe none) with `name` set to `key`: its first
// line replaced (its comment kept), other lines that set a key turned into
// comments (the reader would take them over this one), as are lines not of
// the form "name = value" (the reader would refuse the file); every other
// byte kept; a new line at the end when the file set none.
std::string ConfWithKey(const std::string& conf, const std::string& name, const std::string& key);

// The check and the writing; `error` gets the French text after a failure.
int SetKey(const std::string& key, TalvoreProgress* progress, std::string& error);

}  // namespace tmdb

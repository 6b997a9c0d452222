// The version banner omnitool reports (the shell's and the init applet's).
#pragma once

#define OMNITOOL_RELEASE_TEXT "1.36.1"
// The release number alone (the editor's :version).
inline constexpr char OMNITOOL_RELEASE[] = OMNITOOL_RELEASE_TEXT;
inline constexpr char OMNITOOL_VERSION[] =
    "Omnitool v" OMNITOOL_RELEASE_TEXT " (2023-12-15 07:41:41 UTC)";
#undef OMNITOOL_RELEASE_TEXT

# Makes the --help text, the manual page or the shipped settings file from
# doc/velkinor.txt (its opening notes say how that file is written) and the
# table of settings keys, src/rewrite/settings_keys.def. Run as a script, so
# that every build, the Windows cross build included, needs nothing but CMake:
#
#   cmake -DSOURCE=doc/velkinor.txt -DKEYS=src/rewrite/settings_keys.def -DFORMAT=help
#         -DOUTPUT=help_text.h -P make_docs.cmake
#   cmake ... -DFORMAT=man -DVERSION=1.0.0 -DOUTPUT=velkinor.1 -P make_docs.cmake
#   cmake -DKEYS=src/rewrite/settings_keys.def -DFORMAT=settings -DOUTPUT=velkinor.ltx -P make_docs.cmake
#
# FORMAT=help writes a C++ header that defines `help_template`, the help's
# lines as written; FORMAT=man writes the roff page; FORMAT=settings the
# settings file the program ships with, its keys at their shipped values with
# their comments, in CR LF lines. A line "{settings_keys}" of the source
# stands for the list of keys with their meanings. A line of the source that
# has none of the known shapes stops the build with its number.
cmake_minimum_required(VERSION 3.25)

foreach(required KEYS FORMAT OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_docs.cmake: -D${required}=... is missing")
  endif()
endforeach()
if(NOT FORMAT MATCHES "^(help|man|settings)$")
  message(FATAL_ERROR "make_docs.cmake: FORMAT is help, man or settings, not '${FORMAT}'")
endif()

function(fail message)
  message(FATAL_ERROR "${SOURCE}:${line_number}: ${message}")
endfunction()

# The rows of the table of keys: lists of their names, shipped values,
# comments and meanings, in order.
file(STRINGS "${KEYS}" key_rows REGEX "^SETTING_KEY")
set(key_names "")
set(key_values "")
set(key_comments "")
set(key_meanings "")
set(longest_key 0)
set(longest_value 0)
foreach(row IN LISTS key_rows)
  if(NOT row MATCHES "^SETTING_KEY\\(([a-z_]+), (required|optional), \"([^\"]*)\", \"([^\"]*)\", \"([^\"]*)\"\\)$")
    message(FATAL_ERROR "${KEYS}: a row of no known shape: ${row}")
  endif()
  # A ';' would split the lists' entries: it stands as @SEMICOLON@ there.
  foreach(field 3 4 5)
    string(REPLACE ";" "@SEMICOLON@" CMAKE_MATCH_${field} "${CMAKE_MATCH_${field}}")
  endforeach()
  list(APPEND key_names "${CMAKE_MATCH_1}")
  list(APPEND key_values "${CMAKE_MATCH_3}")
  list(APPEND key_comments "${CMAKE_MATCH_4}")
  list(APPEND key_meanings "${CMAKE_MATCH_5}")
  string(LENGTH "${CMAKE_MATCH_1}" length)
  if(length GREATER longest_key)
    set(longest_key ${length})
  endif()
  string(LENGTH "${CMAKE_MATCH_3}" length)
  if(length GREATER longest_value)
    set(longest_value ${length})
  endif()
endforeach()
list(LENGTH key_names key_count)
if(key_count EQUAL 0)
  message(FATAL_ERROR "${KEYS}: no SETTING_KEY row")
endif()
math(EXPR last_key "${key_count} - 1")

# `text` followed by spaces up to `width` characters.
function(padded text width result)
  string(LENGTH "${text}" length)
  set(out "${text}")
  while(length LESS width)
    string(APPEND out " ")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

if(FORMAT STREQUAL "settings")
  # As velkinor.ltx was written by hand: the names aligned, the values in a
  # column three wider than the longest, then the comment.
  set(result "; Settings of velkinor, read from beside the program.\r\n[velkinor]\r\n")
  math(EXPR value_width "${longest_value} + 3")
  foreach(i RANGE ${last_key})
    list(GET key_names ${i} name)
    list(GET key_values ${i} value)
    list(GET key_comments ${i} comment)
    padded("${name}" ${longest_key} name)
    padded("${value}" ${value_width} value)
    string(APPEND result "${name} = ${value}; ${comment}\r\n")
  endforeach()
  string(REPLACE "@SEMICOLON@" ";" result "${result}")
  file(WRITE "${OUTPUT}" "${result}")
  return()
endif()
if(NOT DEFINED SOURCE)
  message(FATAL_ERROR "make_docs.cmake: -DSOURCE=... is missing")
endif()

# The list of keys as lines of the source: "  KEY  MEANING", the meanings in
# one column and wrapped within 79 columns.
set(key_lines "")
math(EXPR meaning_column "${longest_key} + 4")
foreach(i RANGE ${last_key})
  list(GET key_names ${i} name)
  list(GET key_meanings ${i} meaning)
  if(meaning MATCHES "@SEMICOLON@")
    message(FATAL_ERROR "${KEYS}: the meaning of ${name} holds a ';'")
  endif()
  padded("  ${name}" ${meaning_column} line)
  set(line_empty ON)
  string(REGEX MATCHALL "[^ ]+" words "${meaning}")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(NOT line_empty AND length GREATER 79)
      string(APPEND key_lines "${line}\n")
      padded("" ${meaning_column} line)
      set(line_empty ON)
    endif()
    if(line_empty)
      string(APPEND line "${word}")
      set(line_empty OFF)
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND key_lines "${line}\n")
endforeach()

# The text of a C++ string literal that holds `text`.
function(cxx_literal text result)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# `text` as roff input text: backslashes, minus signs (so that options show
# as the characters to type) and quotes escaped, and a leading '.' kept from
# being read as a request.
function(roff_text text result)
  if(text MATCHES "[{]settings(_now)?[}]")
    fail("{settings} and {settings_now} may only stand in help lines")
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "'" "\\(aq" text "${text}")
  string(REPLACE "`" "\\(ga" text "${text}")
  string(REPLACE "{program}" "\\fBvelkinor\\fR" text "${text}")
  if(text MATCHES "^[.]")
    string(PREPEND text "\\&")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE}" source)
string(REPLACE "\r" "" source "${source}")  # a checkout with CR LF line ends
if(NOT source MATCHES "\n$")
  string(APPEND source "\n")
endif()
string(REPLACE "\n{settings_keys}\n" "\n${key_lines}" source "${source}")

set(region none)  # where the lines go: both, help or man; none before the first mark
set(help_out "")
set(man_out "")
# The page's state: what was written last (start: a section heading; text,
# list or shown: a paragraph line, a list entry, a line shown as written),
# and whether an empty line has ended it.
set(last start)
set(ended OFF)
set(line_number 0)

# Lines are cut with string(FIND) rather than read as a CMake list, in which
# ';' and '[' have meanings of their own.
string(LENGTH "${source}" remaining)
while(remaining GREATER 0)
  math(EXPR line_number "${line_number} + 1")
  string(FIND "${source}" "\n" end)
  string(SUBSTRING "${source}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${source}" ${next} -1 source)
  string(LENGTH "${source}" remaining)

  if(line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^@(both|help|man)$")
    set(region ${CMAKE_MATCH_1})
    continue()
  endif()
  if(line MATCHES " $")
    fail("a line ends in a space")
  endif()

  if(region STREQUAL "none" AND NOT line MATCHES "^@" AND NOT line STREQUAL "")
    fail("a line before the first mark")
  endif()
  if(line MATCHES "^@section ([A-Z ]+)$")
    set(region both)
    if(last STREQUAL "shown")
      string(APPEND man_out ".fi\n.RE\n")
    endif()
    string(APPEND man_out ".SH \"${CMAKE_MATCH_1}\"\n")
    set(last start)
    set(ended OFF)
    continue()
  elseif(line MATCHES "^@")
    fail("unknown mark '${line}'")
  endif()

  if(region STREQUAL "none")
    continue()
  endif()
  if(NOT region STREQUAL "man")
    cxx_literal("${line}" literal)
    string(APPEND help_out "    \"${literal}\\n\"\n")
  endif()
  if(region STREQUAL "help")
    continue()
  endif()

  # The page.
  if(line STREQUAL "")
    if(NOT last STREQUAL "start")
      set(ended ON)
    endif()
    continue()
  endif()
  set(close_shown "")
  if(last STREQUAL "shown")
    set(close_shown ".fi\n.RE\n")
  endif()
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "^Usage: " "" line "${line}")
    roff_text("${line}" text)
    if(ended OR last STREQUAL "list" OR last STREQUAL "shown")
      string(APPEND man_out "${close_shown}.PP\n")
    endif()
    string(APPEND man_out "${text}\n")
    set(last text)
  elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
    roff_text("${CMAKE_MATCH_1}" term)
    roff_text("${CMAKE_MATCH_3}" text)
    string(APPEND man_out "${close_shown}.TP\n\\fB${term}\\fR\n${text}\n")
    set(last list)
  elseif(line MATCHES "^   +([^ ].*)$")
    if(NOT last STREQUAL "list" OR ended)
      fail("an indented line continues no list entry")
    endif()
    roff_text("${CMAKE_MATCH_1}" text)
    string(APPEND man_out "${text}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    roff_text("${CMAKE_MATCH_1}" text)
    if(NOT last STREQUAL "shown" OR ended)
      if(NOT last STREQUAL "start")
        string(APPEND man_out "${close_shown}.PP\n")
      endif()
      string(APPEND man_out ".RS 4\n.nf\n")
    endif()
    string(APPEND man_out "${text}\n")
    set(last shown)
  else()
    fail("a line of no known shape")
  endif()
  set(ended OFF)
endwhile()
if(last STREQUAL "shown")
  string(APPEND man_out ".fi\n.RE\n")
endif()

get_filename_component(source_name "${SOURCE}" NAME)
if(FORMAT STREQUAL "help")
  string(CONCAT result
         "// Made by cmake/make_docs.cmake from doc/${source_name}: edit that file instead.\n"
         "#pragma once\n\n#include <string_view>\n\n"
         "// The lines of --help as written; {program} stands for the program's name,\n"
         "// {settings} for the settings file that the command line would read and\n"
         "// {settings_now} for what that file holds now.\n"
         "inline constexpr std::string_view help_template =\n" "${help_out}" ";\n")
else()
  if(NOT DEFINED VERSION)
    message(FATAL_ERROR "make_docs.cmake: -DVERSION=... is missing")
  endif()
  string(CONCAT result
         ".\\\" Made by cmake/make_docs.cmake from doc/${source_name}: edit that file instead.\n"
         ".TH VELKINOR 1 \"\" \"velkinor ${VERSION}\" \"User Commands\"\n" "${man_out}")
endif()
file(WRITE "${OUTPUT}" "${result}")

// The handlers of the builtin table (builtins.cpp), each under the file it
// lives in. A new builtin is one row in the table plus its handler here.
#pragma once

// builtins.cpp: the control builtins.
int dot_builtin(int argc, char **argv);   // . and source
int true_builtin(int argc, char **argv);  // : and true
int false_builtin(int argc, char **argv);
int break_builtin(int argc, char **argv);  // break and continue
int return_builtin(int argc, char **argv);
int exit_builtin(int argc, char **argv);
int exec_builtin(int argc, char **argv);
int let_builtin(int argc, char **argv);

// vars.cpp: variables.
int export_builtin(int argc, char **argv);  // export and readonly
int local_builtin(int argc, char **argv);
int unset_builtin(int argc, char **argv);

// input.cpp: aliases.
int alias_builtin(int argc, char **argv);
int unalias_builtin(int argc, char **argv);

// main.cpp: options and positional parameters.
int set_builtin(int argc, char **argv);
int shift_builtin(int argc, char **argv);

// dirs.cpp: the working directory.
int cd_builtin(int argc, char **argv);  // cd and chdir
int pwd_builtin(int argc, char **argv);

// exec.cpp: command lookup.
int type_builtin(int argc, char **argv);
int hash_builtin(int argc, char **argv);
int command_builtin(int argc, char **argv);

// getopts.cpp: options of scripts and functions.
int getopts_builtin(int argc, char **argv);

// test.cpp: conditions.
int test_builtin(int argc, char **argv);  // test and [

// iobuiltins.cpp: input, limits and the utilities run in-process.
int read_builtin(int argc, char **argv);
int umask_builtin(int argc, char **argv);
int times_builtin(int argc, char **argv);
int ulimit_builtin(int argc, char **argv);
int echo_builtin(int argc, char **argv);
int printf_builtin(int argc, char **argv);

// jobs.cpp: traps, jobs and kill with job specifiers.
int trap_builtin(int argc, char **argv);
int wait_builtin(int argc, char **argv);
int jobs_builtin(int argc, char **argv);
int fg_builtin(int argc, char **argv);  // fg and bg
int kill_builtin(int argc, char **argv);

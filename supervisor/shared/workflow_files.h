// File operations of the web workflow on the native FAT volume that holds an absolute
// path. Each returns a FatFs result code: FR_NO_PATH when no native volume holds the
// path, FR_WRITE_PROTECTED when the volume lock cannot be won, else FatFs's own result.
// Each holds the volume lock around its change.
#pragma once

#include "lib/fat/ff.h"

struct fs_user_mount_t;

// Makes one directory with `fattime` as its timestamp; FR_EXIST for an existing entry or
// the volume's root.
FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *full_path);
// Makes the directory and every missing parent ("exists" is no error on the way).
FRESULT supervisor_workflow_mkdir_parents(DWORD fattime, const char *full_path);
// Renames within one volume (FR_NO_PATH across volumes; FR_INVALID_NAME for a directory
// moved into its own subtree).
FRESULT supervisor_workflow_move(const char *old_path, const char *new_path);
// Deletes a file, or a directory with everything in it.
FRESULT supervisor_workflow_delete_recursive(const char *full_path);
// Deletes everything inside directory `path` of `fs` (the caller holds the lock).
FRESULT supervisor_workflow_delete_directory_contents(fs_user_mount_t *fs, const char *path);

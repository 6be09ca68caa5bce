// The host stand-in for a mounted volume in the direct mode: a directory of the host's
// file system seen as a volume (type `VfsHost`). Every path is resolved inside that
// directory; neither ".." nor a symbolic link leads out of it.
#pragma once

#include "py/obj.h"

extern const vl_obj_type_t vl_type_vfs_host;

// A volume over host directory `dir` (OSError when it cannot be opened).
vl_obj_t vl_vfs_host_new(const char *dir);
// Makes `vfs` the root mount ("/") and the current mount.
void vl_vfs_host_mount_root(vl_obj_t vfs);

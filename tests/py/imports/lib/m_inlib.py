# Found through the sys.path entry "/lib" (the test directory is the root in direct mode).
where = 'lib'

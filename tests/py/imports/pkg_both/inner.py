which = 'directory'

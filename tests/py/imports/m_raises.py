# A module whose code raises: it must not stay in sys.modules.
print('m_raises runs')
raise ValueError('on import')

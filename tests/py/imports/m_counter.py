# A module that counts how often its code runs (once per interpreter run).
print('m_counter runs')
runs = 1

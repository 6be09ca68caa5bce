VALUE = 'sib'

top_value = 'top'

from . import sibling
from .. import top_value
sibling_value = sibling.VALUE + ' ' + top_value

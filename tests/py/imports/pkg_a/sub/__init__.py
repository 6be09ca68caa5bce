# A package initialiser importing relatively.
from .. import top_value as parent_value

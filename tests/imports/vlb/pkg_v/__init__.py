VERSION = '1.0'
from .mod import helper

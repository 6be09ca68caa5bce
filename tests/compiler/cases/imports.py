# Import forms with levels.
import a
import a.b.c
import a.b.c as d
from m import x, y as z
from . import p
from .. import q
from ...r import s
from .t.u import v
from w import *

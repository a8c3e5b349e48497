"""Stand-in for the host's data classes, for tests only.

Every class takes its fields positionally, in the order the module passes them, and stores each
argument unchanged as an attribute of the same name (no copying, converting or checking).
"""

import enum


class TranslationStatus(str, enum.Enum):
    NEW = "new"
    DRAFT = "draft"
    TRANSLATED = "translated"
    REVIEWED = "reviewed"
    APPROVED = "approved"
    REJECTED = "rejected"
    UNKNOWN = "unknown"


class PluralCategory(str, enum.Enum):
    GENERIC = "generic"
    ZERO = "zero"
    ONE = "one"
    TWO = "two"
    FEW = "few"
    MANY = "many"
    OTHER = "other"


class _Record:
    _fields = ()

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return all(getattr(self, f) == getattr(other, f) for f in self._fields)

    __hash__ = None

    def __repr__(self):
        inner = ", ".join(f"{f}={getattr(self, f)!r}" for f in self._fields)
        return f"{type(self).__name__}({inner})"


class TextPart(_Record):
    _fields = ("value",)

    def __init__(self, value, /):
        self.value = value


class CodePart(_Record):
    _fields = ("ref",)

    def __init__(self, ref, /):
        self.ref = ref


class Tags(_Record):
    _fields = ("source_tag_map", "target_tag_map", "source_parts", "target_parts")

    def __init__(self, source_tag_map=None, target_tag_map=None, source_parts=None, target_parts=None, /):
        self.source_tag_map = {} if source_tag_map is None else source_tag_map
        self.target_tag_map = {} if target_tag_map is None else target_tag_map
        self.source_parts = [] if source_parts is None else source_parts
        self.target_parts = [] if target_parts is None else target_parts


class TargetTags(_Record):
    _fields = ("tag_map", "parts")

    def __init__(self, tag_map=None, parts=None, /):
        self.tag_map = {} if tag_map is None else tag_map
        self.parts = [] if parts is None else parts


class Meta(_Record):
    _fields = ("usage_count", "last_used", "first_used", "created", "updated", "max_length", "min_length",
                 "extensions")

    def __init__(self, usage_count=None, last_used=None, first_used=None, created=None, updated=None,
                 max_length=None, min_length=None, extensions=None, /):
        self.usage_count = usage_count
        self.last_used = last_used
        self.first_used = first_used
        self.created = created
        self.updated = updated
        self.max_length = max_length
        self.min_length = min_length
        self.extensions = {} if extensions is None else extensions


class Plural(_Record):
    _fields = ("variant", "count", "category", "extensions")

    def __init__(self, variant, count=None, category=None, extensions=None, /):
        self.variant = variant
        self.count = count
        self.category = category
        self.extensions = {} if extensions is None else extensions


class Origin(_Record):
    _fields = ("system", "project", "creator_id", "extensions")

    def __init__(self, system=None, project=None, creator_id=None, extensions=None, /):
        self.system = system
        self.project = project
        self.creator_id = creator_id
        self.extensions = {} if extensions is None else extensions


class Comment(_Record):
    _fields = ("context", "timestamp", "origin", "context_key", "extensions")

    def __init__(self, context, timestamp=None, origin=None, context_key=None, extensions=None, /):
        self.context = context
        self.timestamp = timestamp
        self.origin = origin
        self.context_key = context_key
        self.extensions = {} if extensions is None else extensions


class AdjacentContext(_Record):
    _fields = ("unit_id", "source", "target", "extensions")

    def __init__(self, unit_id=None, source=None, target=None, extensions=None, /):
        self.unit_id = unit_id
        self.source = source
        self.target = target
        self.extensions = {} if extensions is None else extensions


class TargetData(_Record):
    # No locale: it is the key of the entry in Data.targets.
    _fields = ("text", "status", "tags", "plural", "meta", "comments", "extensions")

    def __init__(self, text=None, status=TranslationStatus.UNKNOWN, tags=None, plural=None, meta=None,
                 comments=None, extensions=None, /):
        self.text = text
        self.status = status
        self.tags = tags
        self.plural = plural
        self.meta = Meta() if meta is None else meta
        self.comments = [] if comments is None else comments
        self.extensions = {} if extensions is None else extensions


class Data(_Record):
    _fields = ("source", "target", "targets", "plural", "tags", "meta", "status", "comments",
                 "previous_context", "next_context", "extensions")

    def __init__(self, source, target=None, targets=None, plural=None, tags=None, meta=None,
                 status=TranslationStatus.UNKNOWN, comments=None, previous_context=None, next_context=None,
                 extensions=None, /):
        self.source = source
        self.target = target
        self.targets = {} if targets is None else targets
        self.plural = plural
        self.tags = tags
        self.meta = Meta() if meta is None else meta
        self.status = status
        self.comments = [] if comments is None else comments
        self.previous_context = previous_context
        self.next_context = next_context
        self.extensions = {} if extensions is None else extensions


class BaseStructure(_Record):
    _fields = ("source_locale", "target_locale", "data", "target_locales", "format_version", "export_origin",
                 "export_timestamp", "source_language", "target_language", "target_languages", "extensions")

    def __init__(self, source_locale, target_locale=None, data=None, target_locales=None, format_version="0.1",
                 export_origin="", export_timestamp="", source_language=None, target_language=None,
                 target_languages=None, extensions=None, /):
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.data = {} if data is None else data
        self.target_locales = [] if target_locales is None else target_locales
        self.format_version = format_version
        self.export_origin = export_origin
        self.export_timestamp = export_timestamp
        self.source_language = source_language
        self.target_language = target_language
        self.target_languages = [] if target_languages is None else target_languages
        self.extensions = {} if extensions is None else extensions

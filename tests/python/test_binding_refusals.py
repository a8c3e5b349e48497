"""Binding refusals of the real module, entry by entry, against Python functions made from the same
text signatures: the words must be the interpreter's own, and nothing may run before them."""

import inspect

import pytest

import quvex._movaro as m

INSTANCES = {"IdentityRegistry": lambda: m.IdentityRegistry()}


def _twin(name, text_signature, owner=None):
    """A Python function with the entry's parameters; for a method, `self` and a class around it."""
    params = text_signature.replace("$self", "self")
    namespace = {}
    if owner:
        exec(f"class {owner}:\n    def {name}{params}: pass", namespace)
        return getattr(namespace[owner](), name)
    exec(f"def {name}{params}: pass", namespace)
    return namespace[name]


def _typo(name):
    return name[:-1] if len(name) > 2 else name + "x"


def _cases(text_signature):
    """Calls that a Python function with these parameters refuses, one of each refusal and mix."""
    sig = inspect.signature(_twin("f", text_signature))
    names = [p for p in sig.parameters if p != "self"]
    cases = [((), {}), (tuple(range(len(names) + 1)), {}), (tuple(range(len(names) + 3)), {"zz": 1}),
             ((), {"zz_unknown": 1}), ((), {"self": 1}), ((), {"slef": 1})]
    for n in names:
        cases += [((), {_typo(n): 1}), ((), {n.upper(): 1}), ((0,) * len(names), {n: 1}), ((0,), {n: 1, "zz": 2})]
    if len(names) >= 2:
        cases.append(((), {names[-1]: 1}))  # every other required one is missing, in order
    return cases


def _refusal(call, args, kwargs):
    try:
        call(*args, **kwargs)
    except TypeError as e:
        return str(e)
    return None


def _entries():
    # Entries without parameters are METH_NOARGS: the interpreter words those refusals itself.
    for name in m.__all__:
        obj = getattr(m, name)
        if isinstance(obj, type):
            yield pytest.param(name, None, obj.__text_signature__, id=name)
            for attr, value in vars(obj).items():
                if inspect.ismethoddescriptor(value) and getattr(value, "__text_signature__", None):
                    if name in INSTANCES:
                        yield pytest.param(name, attr, value.__text_signature__, id=f"{name}.{attr}")
        else:
            yield pytest.param(name, None, obj.__text_signature__, id=name)


@pytest.mark.parametrize("owner,method,text_signature",
                         [e for e in _entries() if not e.values[2].endswith("()")])
def test_refusals_word_for_word(owner, method, text_signature):
    if method is None:
        ours = getattr(m, owner)
        theirs = _twin(owner, text_signature)
    else:
        ours = getattr(INSTANCES[owner](), method)
        theirs = _twin(method, text_signature, owner)
    checked = 0
    for args, kwargs in _cases(text_signature):
        expected = _refusal(theirs, args, kwargs)
        if expected is None:
            continue  # our body would run
        assert _refusal(ours, args, kwargs) == expected, (args, kwargs)
        checked += 1
    assert checked >= 4


def test_binding_refusals_come_before_the_claim_on_a_held_object():
    r = m.IdentityRegistry()
    seen = []

    class Row(list):
        def __len__(self):
            for call in (lambda: r.xliff("a"), lambda: r.tmx(), lambda: r.resolve(prefered="x"),
                         lambda: r.resolve("a", "b"), lambda: r.resolve("x")):
                try:
                    call()
                except (TypeError, RuntimeError) as e:
                    seen.append((type(e).__name__, str(e)))
            return list.__len__(self)

    assert r.resolve_tabular(Row(["id"]), 0, 0, "csv") == "id"
    assert seen == [
        ("TypeError", "IdentityRegistry.xliff() missing 3 required positional arguments: 'parent', 'resource', and 'v2'"),
        ("TypeError", "IdentityRegistry.tmx() missing 1 required positional argument: 'raw'"),
        ("TypeError", "IdentityRegistry.resolve() got an unexpected keyword argument 'prefered'. "
                      "Did you mean 'preferred'?"),
        ("TypeError", "IdentityRegistry.resolve() takes 2 positional arguments but 3 were given"),
        ("RuntimeError", "Already borrowed"),
    ]
    # Nothing of the refused calls was claimed; the object is free again.
    assert r.resolve("x") == "x"

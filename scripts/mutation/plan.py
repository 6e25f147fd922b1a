"""The plan of a run: which faults of which files are planted."""


def by_kind(items):
    """The faults grouped by their kind, in the order they come."""
    groups = {}
    for item in items:
        groups.setdefault(item[-1], []).append(item)
    return groups


def spread(group, count):
    """`count` of a group's faults, evenly spaced over it."""
    step = len(group) / count if count else 0
    return [group[int(k * step)] for k in range(count)]


def per_kind(items, n):
    """At most n of `items` of each kind, spread over the file."""
    if n is None:
        return items
    chosen = [fault for group in by_kind(items).values() for fault in spread(group, min(n, len(group)))]
    return sorted(chosen, key=lambda item: item[0])


def sample(items, limit):
    """At most `limit` of `items`, spread over the file and shared out among the kinds of fault: a kind
    with few faults keeps them all, and the rest of the room goes to the others."""
    if limit is None or len(items) <= limit:
        return items
    groups = by_kind(items)
    # The rarest kinds first: with less room than kinds, each of them still gets one.
    quota, room, left = {}, limit, sorted(groups, key=lambda k: len(groups[k]))
    while left:
        share = max(1, room // len(left)) if room > 0 else 0
        kind = left.pop(0)
        quota[kind] = min(len(groups[kind]), share if left else room)
        room -= quota[kind]
    chosen = [fault for kind, group in groups.items() for fault in spread(group, quota[kind])]
    return sorted(chosen, key=lambda item: item[0])

namespace zldr::test { void linkAnchor() {} }

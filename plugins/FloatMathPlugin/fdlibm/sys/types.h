/* Nothing: the library's sources include this but need none of it. */

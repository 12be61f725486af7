namespace KorvaneInterop
{
    internal enum JsonKind
    {
        Object,
        Array,
        Text,
        Number,
        True,
        False,
        Null,
    }
}

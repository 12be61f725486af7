namespace KorvaneInterop
{
    /// <summary>One record of the catalogue. Path addresses the module on this Windows version; where none
    /// does it is null and NoPathReason says why.</summary>
    public sealed class Module
    {
        /// <summary>Where the module runs.</summary>
        public Location Location { get; internal set; }
        /// <summary>Whether another module wraps it.</summary>
        public Level Level { get; internal set; }
        /// <summary>Its effect stage.</summary>
        public ModuleType Type { get; internal set; }
        /// <summary>The data flow of its endpoint.</summary>
        public Flow Flow { get; internal set; }
        /// <summary>The module's GUID, braced, lower case.</summary>
        public string ModuleGuid { get; internal set; }
        /// <summary>The device id of the module's endpoint.</summary>
        public string DeviceId { get; internal set; }
        /// <summary>The endpoint's name, as its device path gives it.</summary>
        public string EndpointName { get; internal set; }
        /// <summary>The endpoint's GUID, braced, lower case.</summary>
        public string EndpointGuid { get; internal set; }
        /// <summary>The pin that answers the module's requests; firmware modules only, 0 otherwise.</summary>
        public uint PropertyPinId { get; internal set; }
        /// <summary>The module path that addresses the module on this Windows version, or null.</summary>
        public string Path { get; internal set; }
        /// <summary>Why no path addresses the module; null when one does.</summary>
        public string NoPathReason { get; internal set; }

        /// <summary>The record on one line: location, type, endpoint, GUID and path (or why there is none).</summary>
        /// <returns>The line.</returns>
        public override string ToString()
        {
            return string.Format("{0} {1} {2} {3} {4}", Location, Type, EndpointName, ModuleGuid,
                                 Path ?? "(no path: " + NoPathReason + ")");
        }
    }
}

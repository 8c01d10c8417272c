// The desktop bridge: filled in with the host's command object.

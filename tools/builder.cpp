// Setup-file builder.

// The desktop program's configuration as data. The page reads only the product name from it, for its
// frame; the rest travels along so the page and the program describe the same application.
export const appConfig = {
  productName: "Nebbet",
  identifier: "app.quenlow.parcelry",
  version: "1.1.0",
  packageName: "parcelry",
  authors: ["Quenlow"],
  description: "Encrypts and extracts passphrase-encrypted archives on this computer. Nothing leaves the machine.",
  contentSecurityPolicy:
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'",
  fileAssociation: {
    extension: "kzqz",
    mimeType: "application/x-kzqz",
    name: "Nebbet.kzqz",
    description: "Nebbet encrypted archive",
  },
} as const;

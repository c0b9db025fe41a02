export type Route = "protect" | "unlock" | "notices";

export function routeOf(hash: string): Route {
  if (hash === "#unlock") return "unlock";
  if (hash === "#notices") return "notices";
  return "protect";
}
